// The terminal started for real: start-up faults, a redirected console and
// the relay of auxiliary messages.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <regex>
#include <unistd.h>

namespace tp::e2e {
namespace {

struct StartUpFault {
    const char* name;
    bool point;
    bool auxiliary;
    bool host;
    const char* report;
};

// Names the case in test listings.
void PrintTo(const StartUpFault& c, std::ostream* out) {
    *out << c.name;
}

class StartUpFaults : public ::testing::TestWithParam<StartUpFault> {};

TEST_P(StartUpFaults, ReportTheChannelThatFailedAndWaitForAKey) {
    const StartUpFault& c = GetParam();
    Rig rig;
    const std::string host_before = rig.host.settings();
    const std::string auxiliary_before = rig.auxiliary.settings();
    std::map<std::string, std::string> env;
    if (!c.point) {
        ::unlink(rig.point_path.c_str());
    } else {
        rig.open_point_writer();
    }
    if (!c.auxiliary) {
        env["TOUCHPANEL_COM2"] = rig.dir.path() + "/no-such-port";
    }
    if (!c.host) {
        env["TOUCHPANEL_COM1"] = rig.dir.path() + "/no-such-port";
    }
    rig.launch(env);
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    const Screen rows = rig.pane.screen();
    // capture-pane cuts trailing blanks, the report's own among them.
    EXPECT_EQ(rows[0], c.report) << rig.pane.dump();
    EXPECT_EQ(rows[1], "");
    EXPECT_TRUE(std::regex_match(
        rows[2],
        std::regex(
            R"(No RESUME in line 800 of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4})")))
        << rows[2];
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(rows[4], "Hit any key to return to system");
    for (std::size_t r = 5; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r], "") << "row " << r + 1;
    }
    // It waits for the key, however long that takes.
    EXPECT_FALSE(rig.ended());
    ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.pane.modes(), Tmux::fresh_modes);
    EXPECT_EQ(rig.left_running(), 0);
    // A port that was opened has its earlier settings back.
    EXPECT_EQ(rig.auxiliary.settings(), auxiliary_before);
    EXPECT_EQ(rig.host.settings(), host_before);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, StartUpFaults,
    ::testing::Values(StartUpFault{"NoPointingDevice", false, true, true, "ERROR 53 AT LINE 20"},
                      StartUpFault{"NoAuxiliaryPort", true, false, true, "ERROR 68 AT LINE 21"},
                      StartUpFault{"NoHostPort", true, true, false, "ERROR 68 AT LINE 22"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Terminal, StartUpWaitsForThePointingDeviceWriter) {
    Rig rig;
    rig.launch();
    // A FIFO without a writer: the open waits, and no port is touched yet.
    ASSERT_TRUE(rig.wait_for_writer_wait());
    EXPECT_FALSE(rig.host.configured_by_program());
    EXPECT_FALSE(rig.auxiliary.configured_by_program());
    rig.open_point_writer();
    ASSERT_TRUE(rig.wait_ports_open());
    ASSERT_TRUE(rig.wait_blocked());
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended());
    EXPECT_EQ(rig.status(), "exit 0");
}

struct Redirection {
    const char* name;
    const char* redirect;
    bool screen_in_pane;
};

// Names the case in test listings.
void PrintTo(const Redirection& c, std::ostream* out) {
    *out << c.name;
}

class RedirectedConsole : public ::testing::TestWithParam<Redirection> {};

TEST_P(RedirectedConsole, StopsWithoutWaitingForAKey) {
    const Redirection& c = GetParam();
    Rig rig;
    ::unlink(rig.point_path.c_str());
    rig.launch({}, c.redirect);
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.left_running(), 0);
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    // The report is written all the same, wherever the screen went.
    const Screen rows = rig.pane.screen();
    EXPECT_EQ(find_row(rows, "Hit any key"), -1) << rig.pane.dump();
    if (c.screen_in_pane) {
        EXPECT_EQ(rows[0], "ERROR 53 AT LINE 20") << rig.pane.dump();
        EXPECT_EQ(find_row(rows, "No RESUME in line 800"), 2) << rig.pane.dump();
    } else {
        const std::string output = rig.file("out");
        EXPECT_NE(output.find("ERROR"), std::string::npos) << output;
        EXPECT_NE(output.find("RESUME"), std::string::npos) << output;
        EXPECT_EQ(output.find("Hit any key"), std::string::npos) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Terminal, RedirectedConsole,
                         ::testing::Values(Redirection{"KeyboardFromNull", "</dev/null", true},
                                           Redirection{"ScreenToFile", ">out", false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Terminal, RelaysAuxiliaryMessagesToTheHostAndRowOne) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.auxiliary.write("ABCDEFGH\r");
    ASSERT_TRUE(rig.host.read_until("ABCDEFGH\r")) << rig.host.received();
    ASSERT_TRUE(rig.pane.wait_for_row(1, "ABCDEFGH")) << rig.pane.dump();
    EXPECT_EQ(rig.pane.cursor(), (std::pair{1, 9}));
    // The terminal now waits for a host line; two silent commands take it
    // back to idle polling (the second is read by the pass's last step).
    rig.host.write("SCR12\rSCR19\r");
    ASSERT_TRUE(rig.wait_blocked());
    // Seven and nine characters are dropped without a trace.
    rig.auxiliary.write("SEVEN77\rNINE99999\rZYXWVUTS\r");
    ASSERT_TRUE(rig.host.read_until("ZYXWVUTS\r")) << rig.host.received();
    EXPECT_EQ(rig.host.received(), "ABCDEFGH\rZYXWVUTS\r");
    ASSERT_TRUE(rig.pane.wait_for_row(1, "ZYXWVUTS")) << rig.pane.dump();
    const Screen rows = rig.pane.screen();
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r], "") << rig.pane.dump();
    }
}

TEST(Terminal, IdleTerminalUsesNoProcessorTime) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    EXPECT_TRUE(rig.stays_idle());
    const Screen before = rig.pane.screen();
    EXPECT_EQ(before, Screen(25));
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended());
}

} // namespace
} // namespace tp::e2e
