// The keyboard while the terminal runs: Ctrl+\, Ctrl+Z and Ctrl+S are plain
// keys that neither kill, suspend nor freeze it, and nothing typed shows on
// the operator's screen, not even while a screen is being drawn.

#include "tests/e2e/e2e_support.hpp"
#include "tests/e2e/terminal_settings.hpp"
#include "tp/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <thread>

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

// What a job-control shell does to the terminal while the program is
// stopped: echo, line editing, Ctrl+Z and Ctrl+\\ back on.
void put_shell_mode(int fd) {
    termios mode{};
    ASSERT_EQ(::tcgetattr(fd, &mode), 0);
    mode.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    mode.c_iflag |= IXON | ICRNL;
    mode.c_cc[VSUSP] = 032;
    mode.c_cc[VQUIT] = 034;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &mode), 0);
}

// Stopped from outside, its terminal modes changed by a shell meanwhile,
// then continued (`kill -STOP`, `fg`): the keyboard and the ports get the
// terminal's modes back, so keys are not echoed, Ctrl+Z does not suspend
// and the host line is raw again.
TEST(Keyboard, ModesComeBackWhenTheTerminalGoesOnAfterAStop) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    const UniqueFd keyboard(
        ::open(rig.pane.format("#{pane_tty}").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(keyboard);
    const std::string keyboard_running = settings_text(keyboard.get());
    const std::string host_running = rig.host.settings();
    rig.send_signal(SIGSTOP);
    put_shell_mode(keyboard.get());
    put_shell_mode(rig.host.master_fd());
    ASSERT_NE(settings_text(keyboard.get()), keyboard_running);
    rig.send_signal(SIGCONT);
    for (const auto end = Clock::now() + deadline;
         settings_text(keyboard.get()) != keyboard_running && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(settings_text(keyboard.get()), keyboard_running);
    EXPECT_EQ(rig.host.settings(), host_running);
    rig.pane.send_keys({"hello"});
    EXPECT_FALSE(rig.pane.wait_for_text("hello", 300ms)) << rig.pane.dump();
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
}

} // namespace
} // namespace tp::e2e
