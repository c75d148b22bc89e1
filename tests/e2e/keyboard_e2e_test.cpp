// The keyboard while the terminal runs: Ctrl+\, Ctrl+Z and Ctrl+S are plain
// keys that neither kill, suspend nor freeze it, and nothing typed shows on
// the operator's screen, not even while a screen is being drawn.

#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace tp::e2e {
namespace {

class ControlKeys : public ::testing::TestWithParam<bool> {};

// Typed while the terminal waits for the host (false) or while a screen is
// being drawn (true).
TEST_P(ControlKeys, AreNoSignalsAndNoFlowControl) {
    const bool during_screen = GetParam();
    Rig rig;
    rig.use_recording_pop(during_screen ? PopMode::draw_and_hold : PopMode::draw);
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    if (during_screen) {
        rig.host.write("SCR4\r");
        ASSERT_TRUE(rig.wait_for_pop_calls(1)) << rig.pane.dump();
    }
    // Quit, suspend, stop output; then resume output only after the check.
    rig.pane.send_keys({"C-\\", "C-z", "C-s"});
    EXPECT_FALSE(rig.wait_ended(500ms)) << rig.status();
    if (during_screen) {
        rig.release_pop();
        // The command has ended and the host's next line ends the pass.
        ASSERT_TRUE(rig.wait_blocked());
        rig.host.write("SCR0\r");
        ASSERT_TRUE(rig.wait_for_pop_calls(2)) << rig.pane.dump();
        ASSERT_TRUE(rig.wait_blocked());
    }
    // Still relaying, and its output reaches the screen.
    rig.auxiliary.write("MESSAGE1\r");
    ASSERT_TRUE(rig.host.read_until("MESSAGE1\r")) << rig.host.received();
    ASSERT_TRUE(rig.pane.wait_for_row(1, "MESSAGE1")) << rig.pane.dump();
    EXPECT_EQ(rig.pane.row(1), "MESSAGE1") << "no key echoed";
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
}

INSTANTIATE_TEST_SUITE_P(Keyboard, ControlKeys, ::testing::Values(false, true),
                         [](const auto& param_info) {
                             return std::string(param_info.param ? "DuringAScreen" : "Idle");
                         });

TEST(Keyboard, KeysTypedWhileAScreenIsDrawnAreNotEchoed) {
    Rig rig;
    rig.use_recording_pop(PopMode::draw_and_hold);
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR4\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(1)) << rig.pane.dump();
    rig.pane.send_keys({"hello", "Enter", "world"});
    EXPECT_FALSE(rig.pane.wait_for_text("hello", 500ms)) << rig.pane.dump();
    rig.release_pop();
    ASSERT_TRUE(rig.wait_blocked());
    const Screen rows = rig.pane.screen();
    EXPECT_EQ(find_row(rows, "hello"), -1) << rig.pane.dump();
    EXPECT_EQ(find_row(rows, "world"), -1) << rig.pane.dump();
    // The keys were not handed to the terminal as host input either.
    EXPECT_EQ(rig.pop_calls(), std::vector<std::string>{"SCR4"});
}

} // namespace
} // namespace tp::e2e
