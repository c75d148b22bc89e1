// The host protocol end to end: screen commands drawn by the real pop-up
// utility in the pane, the commands that draw nothing, the unrecognised-
// command message, and what is lost while a screen is drawn.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <sstream>
#include <thread>

namespace tp::e2e {
namespace {

bool screen_shown(const Rig& rig, const std::string& name) {
    return rig.pane.wait_for([&](const Screen& rows) { return rows[24].ends_with(" " + name); });
}

TEST(HostProtocol, EveryScreenCommandDrawsItsScreenThroughPop) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    const std::vector<std::string> names = {
        "SCR0",  "SCR2",  "SCR4",  "SCR5",  "SCR6",  "SCR7",  "SCR8",  "SCR9",  "SCR10", "SCR11",
        "SCR13", "SCR14", "SCR15", "SCR16", "SCR17", "SCR20", "SCR21", "SCR22", "SCR27"};
    std::size_t calls = 0;
    for (const std::string& name : names) {
        rig.host.write(name + "\r");
        ASSERT_TRUE(rig.wait_for_pop_calls(++calls)) << name;
        ASSERT_TRUE(screen_shown(rig, name)) << name << "\n" << rig.pane.dump();
        // Nothing sent while the screen is drawn would arrive: wait until the
        // terminal reads again.
        ASSERT_TRUE(rig.wait_blocked()) << name;
        if (name == "SCR0") {
            // Drawn as its file says; row 1 is left to the terminal.
            std::istringstream file(read_file_or_empty(source_dir() + "/screens/SCR0.scr"));
            std::string line;
            const Screen rows = rig.pane.screen();
            for (std::size_t r = 0; r < rows.size() && std::getline(file, line); ++r) {
                line.erase(line.find_last_not_of(' ') + 1);
                EXPECT_EQ(rows[r], r == 0 ? "" : line) << "row " << r + 1;
            }
        }
    }
    EXPECT_EQ(rig.pop_calls(), names);
    // The terminal sends nothing to the host for a screen.
    EXPECT_EQ(rig.host.read_for(50ms), "");
    // The utility left the cursor where the terminal had it.
    EXPECT_EQ(rig.pane.cursor(), (std::pair{1, 1}));
}

TEST(HostProtocol, SilentCommandsDrawAndPrintNothing) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    // Each pass: a silent command taken in the idle poll, then the next line
    // read and dispatched; the last line's message shows all went through.
    rig.host.write("SCR12\rSCR18\rSCR19\rSCR12\rSCR18\rSCR23\r");
    ASSERT_TRUE(rig.pane.wait_for_row(1, "UNKNOWN CALL FOR SCREENSCR23")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.pop_calls(), std::vector<std::string>{});
    const Screen rows = rig.pane.screen();
    for (std::size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r], "") << rig.pane.dump();
    }
    EXPECT_EQ(rig.host.read_for(50ms), "");
}

struct Unrecognised {
    const char* name;
    const char* line;
};

// Names the case in test listings.
void PrintTo(const Unrecognised& c, std::ostream* out) {
    *out << c.name;
}

class UnrecognisedCommand : public ::testing::TestWithParam<Unrecognised> {};

// Behind a silent command the pass reads one more host line and dispatches
// whatever it is.
TEST_P(UnrecognisedCommand, PrintsTheMessageAndRunsNothing) {
    const std::string line = GetParam().line;
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR12\r" + line + "\r");
    std::string expected = "UNKNOWN CALL FOR SCREEN" + line;
    expected.erase(expected.find_last_not_of(' ') + 1);
    ASSERT_TRUE(rig.pane.wait_for_row(1, expected)) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.pane.cursor(), (std::pair{2, 1}));
    EXPECT_EQ(rig.pop_calls(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(rig.dir.path() + "/pwned")) << "a host line ran a command";
    EXPECT_EQ(rig.host.read_for(50ms), "");
}

INSTANTIATE_TEST_SUITE_P(
    HostProtocol, UnrecognisedCommand,
    ::testing::Values(Unrecognised{"LowerCase", "scr4"}, Unrecognised{"LeadingBlank", " SCR4"},
                      Unrecognised{"TrailingBlank", "SCR4 "}, Unrecognised{"LeadingZero", "SCR04"},
                      Unrecognised{"NotInTable", "SCR23"}, Unrecognised{"AboveTable", "SCR28"},
                      Unrecognised{"ShellSeparator", "SCR4;touch pwned"},
                      Unrecognised{"ShellAnd", "SCR4 && touch pwned"},
                      Unrecognised{"ShellSubstitution", "$(touch pwned)"},
                      Unrecognised{"NotACommand", "HELLO"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(HostProtocol, ReaderRemovesLineFeedsInsideACommand) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    // Line feeds inside a line read by the reader go; "SC" LF "R4" is SCR4.
    rig.host.write("SCR12\rSC\nR4\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(1));
    ASSERT_TRUE(screen_shown(rig, "SCR4")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.pop_calls(), std::vector<std::string>{"SCR4"});
}

TEST(HostProtocol, MessageContinuesBehindARelayedMessage) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.auxiliary.write("ABCDEFGH\r");
    ASSERT_TRUE(rig.host.read_until("ABCDEFGH\r"));
    ASSERT_TRUE(rig.pane.wait_for_row(1, "ABCDEFGH"));
    // The line read after the relay is dispatched; the pass then reads and
    // dispatches one more.
    rig.host.write("SCR23\r" + std::string(60, 'X') + "\r");
    ASSERT_TRUE(rig.pane.wait_for_row(3, std::string(60, 'X'))) << rig.pane.dump();
    EXPECT_EQ(rig.pane.row(1), "ABCDEFGHUNKNOWN CALL FOR SCREENSCR23");
    // Sixty characters do not fit behind the message: they take the next row.
    EXPECT_EQ(rig.pane.row(2), "UNKNOWN CALL FOR SCREEN");
    EXPECT_EQ(rig.pane.cursor(), (std::pair{4, 1}));
}

TEST(HostProtocol, HostBytesWaitingOrSentWhileAScreenIsDrawnAreLost) {
    Rig rig;
    rig.use_recording_pop(PopMode::draw_and_hold);
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    // SCR5 arrives together with SCR4 and waits unread when SCR4 starts.
    rig.host.write("SCR4\rSCR5\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(1));
    ASSERT_TRUE(screen_shown(rig, "SCR4")) << rig.pane.dump();
    // SCR6 arrives while the utility runs.
    // SCR6 arrives while the utility runs; the kernel hands it to the port
    // at once, so a short pause is all it needs.
    rig.host.write("SCR6\r");
    std::this_thread::sleep_for(100ms);
    rig.release_pop();
    ASSERT_TRUE(rig.wait_blocked());
    // After SCR4 the pass reads one more host line: only what comes now.
    rig.host.write("SCR7\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(2));
    ASSERT_TRUE(screen_shown(rig, "SCR7")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.pop_calls(), (std::vector<std::string>{"SCR4", "SCR7"}));
}

TEST(HostProtocol, MissingScreenFileStillShowsTheName) {
    Rig rig;
    ASSERT_TRUE(rig.start({{"POP_SCREENS", rig.dir.path() + "/no-screens"}})) << rig.pane.dump();
    rig.host.write("SCR9\r");
    ASSERT_TRUE(rig.pane.wait_for_text("SCR9")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    // The terminal goes on: the next line is read and dispatched.
    rig.host.write("SCR23\r");
    ASSERT_TRUE(rig.pane.wait_for_row(1, "UNKNOWN CALL FOR SCREENSCR23")) << rig.pane.dump();
}

} // namespace
} // namespace tp::e2e
