// TOUCHPANEL_STOP_WAIT: the stop's wait for a key also ends after so many
// seconds, with exit status 0 and the keyboard as it was found, so that a
// kiosk without a keyboard comes back through its service manager. A value
// that is no such number is a warning and the wait is for a key only.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <thread>
#include <unistd.h>

namespace tp::e2e {
namespace {

struct StopWaitCase {
    const char* name;
    const char* value;
    bool ends_by_itself;
    const char* err_line;
};

void PrintTo(const StopWaitCase& c, std::ostream* out) {
    *out << c.name;
}

class StopWait : public ::testing::TestWithParam<StopWaitCase> {};

// Presses a key until the terminal ends. A timed key wait is no wait without
// a limit, which press_key_until_ended looks for; keys typed before the wait
// are thrown away.
bool press_until_ended(const Rig& rig) {
    const auto end = Clock::now() + deadline;
    while (!rig.ended() && Clock::now() < end) {
        rig.pane.send_keys({"x"});
        rig.wait_ended(250ms);
    }
    return rig.ended();
}

TEST_P(StopWait, EndsTheKeyWaitAfterItsSecondsOnlyWhenANumber) {
    const StopWaitCase& c = GetParam();
    Rig rig;
    ::unlink(rig.point_path.c_str());
    rig.launch({{"TOUCHPANEL_STOP_WAIT", c.value}}, "2>err");
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    // Never before its second is up.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(rig.ended());
    if (c.ends_by_itself) {
        ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    } else {
        std::this_thread::sleep_for(1500ms);
        EXPECT_FALSE(rig.ended()) << rig.file("err");
        // A key still ends the wait, timed or not.
        ASSERT_TRUE(press_until_ended(rig)) << rig.pane.dump();
    }
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.pane.modes(), Tmux::fresh_modes);
    EXPECT_EQ(rig.left_running(), 0);
    EXPECT_NE(rig.file("err").find(c.err_line), std::string::npos) << rig.file("err");
}

INSTANTIATE_TEST_SUITE_P(
    StopWait, StopWait,
    ::testing::Values(
        StopWaitCase{
            "OneSecond", "1", true,
            "touchpanel: waiting for a key on the keyboard, or 1 seconds (TOUCHPANEL_STOP_WAIT), "
            "before exiting\ntouchpanel: no key in 1 seconds: exiting\n"},
        StopWaitCase{"Unset", "", false,
                     "touchpanel: waiting for a key on the keyboard before exiting\n"},
        StopWaitCase{
            "NotANumber", "1m", false,
            "touchpanel: TOUCHPANEL_STOP_WAIT=1m is not a number of seconds from 1 to 86400: the "
            "stop waits for a key only\n"},
        StopWaitCase{"ADay", "86400", false,
                     "touchpanel: waiting for a key on the keyboard, or 86400 seconds "
                     "(TOUCHPANEL_STOP_WAIT), before exiting\n"},
        StopWaitCase{"Zero", "0", false, "TOUCHPANEL_STOP_WAIT=0 is not a number"},
        StopWaitCase{"PastADay", "86401", false, "TOUCHPANEL_STOP_WAIT=86401 is not a number"},
        StopWaitCase{"Negative", "-5", false, "TOUCHPANEL_STOP_WAIT=-5 is not a number"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace tp::e2e
