// The host line reader and the screen command dispatcher where a routine
// is driven on its own, the pop-up utility adapter, and the nesting of
// "SCR3" conversations up to its bound. The conversations of the screen
// command table, the reader and unrecognised lines are scenario files:
// scenarios/screen_commands.scenario, reader.scenario, unrecognised.scenario
// and failed_screens.scenario; a few nested conversations are in
// text_dialog.scenario.

#include "tests/touchpanel/terminal_harness.hpp"
#include "touchpanel/outside/popup_utility.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

constexpr std::string_view unknown_call = "UNKNOWN CALL FOR SCREEN";
// A touch in the acknowledge button's cell.
constexpr std::string_view acknowledge_touch = "00035,021";

// A line the port cannot deliver (line feeds only: a carriage return behind a
// line feed is kept in the line) still reaches the dispatcher empty when a
// routine is driven on its own; it gives the message alone and a line end.
TEST(UnrecognisedLine, EmptyLineGivesTheMessageAlone) {
    TerminalHarness t;
    t.terminal.start_up();
    t.terminal.mutable_state().host_line.clear();
    t.terminal.dispatch_screen_command();
    EXPECT_EQ(t.row_trimmed(1), unknown_call);
    EXPECT_EQ(t.cursor(), (CursorPosition{2, 1}));
    EXPECT_TRUE(t.devices.commands().empty());
}

// ---------------------------------------------------------------------------
// The pop-up utility adapter: "POP " and a screen name through the command
// interpreter; anything but a screen name never reaches a command line.

TEST(PopupUtility, RunsPopWithTheScreenNameThroughTheInterpreter) {
    MemoryDevices devices;
    ChannelLayer channels{devices.devices()};
    show_screen(channels, "SCR27");
    devices.set_comspec("/opt/shell");
    show_screen(channels, "SCR0");
    const std::vector<std::vector<std::string>> expected = {{"/bin/sh", "-c", "POP SCR27"},
                                                            {"/opt/shell", "-c", "POP SCR0"}};
    EXPECT_EQ(devices.commands(), expected);
}

TEST(PopupUtility, ANameThatIsNoScreenNameIsFaultFiveAndRunsNothing) {
    for (const std::string_view name :
         {"SCR4;rm x", "SCR4 x", "SCR", "SCR123", "scr4", "", "POP"}) {
        SCOPED_TRACE(name);
        MemoryDevices devices;
        ChannelLayer channels{devices.devices()};
        try {
            show_screen(channels, name);
            ADD_FAILURE() << "no fault";
        } catch (const Fault& fault) {
            EXPECT_EQ(fault.code(), fault_code::illegal_function_call);
        }
        EXPECT_TRUE(devices.commands().empty());
    }
}

// ---------------------------------------------------------------------------
// "SCR3" conversations answered by "SCR3": the dispatcher nests once per
// conversation and stops at its bound.

// Scripts `count` "SCR3" conversations, each answered by the next, the last
// one by `last_line`. Every conversation gets its text end and an
// acknowledge touch after its first "READY".
void script_text_conversations(TerminalHarness& t, int count, std::string_view last_line) {
    constexpr std::uint64_t spacing = 20;
    t.host_line("SCR3");
    for (int i = 0; i < count; ++i) {
        const std::uint64_t start =
            TerminalHarness::after_start_up + spacing * static_cast<std::uint64_t>(i);
        t.host("\x04", start + spacing / 2);
        t.touch("0");
        t.touch(acknowledge_touch);
        t.host_line(i + 1 < count ? "SCR3" : last_line, start + spacing);
    }
}

std::string host_view_of_conversations(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "READY\rREADY\rA\r";
    }
    return lines;
}

TEST(NestedConversations, TheDeepestAllowedNestingCompletes) {
    constexpr int conversations = Terminal::nesting_limit - 1;
    TerminalHarness t;
    script_text_conversations(t, conversations, "SCR4");
    t.run();
    EXPECT_FALSE(t.stopped);
    ASSERT_EQ(t.screens().size(), static_cast<std::size_t>(conversations + 1));
    EXPECT_EQ(t.screens().back(), "SCR4");
    EXPECT_EQ(t.row_beginning("Out of stack space"), "");
}

// A platform with less stack lowers the bound; the stop is the same.
TEST(NestedConversations, ALoweredBoundStopsAtItsOwnDepth) {
    constexpr int bound = 5;
    TerminalHarness t;
    t.terminal.limit_nesting(bound);
    script_text_conversations(t, bound, "SCR4");
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.screens().size(), static_cast<std::size_t>(bound));
    EXPECT_EQ(t.to_host(), host_view_of_conversations(bound));
    EXPECT_TRUE(
        t.row_beginning("Out of stack space").starts_with("Out of stack space in line 305 "));
}

TEST(NestedConversations, PastTheBoundTheTerminalStopsForStackSpaceWithoutAReport) {
    constexpr int conversations = Terminal::nesting_limit;
    TerminalHarness t;
    script_text_conversations(t, conversations, "SCR4");
    t.run();

    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.screens().size(), static_cast<std::size_t>(conversations));
    EXPECT_EQ(t.to_host(), host_view_of_conversations(conversations));
    EXPECT_EQ(t.row_beginning("ERROR"), "");
    // The failing call is the text dialog's dispatch step.
    EXPECT_TRUE(
        t.row_beginning("Out of stack space")
            .starts_with("Out of stack space in line 305 of module touchpanel at address "));
    EXPECT_EQ(t.row_beginning("Hit any key"), "Hit any key to return to system");
    EXPECT_EQ(t.devices.key_waits(), 1);
    EXPECT_FALSE(t.devices.port_open(host_port));
    EXPECT_FALSE(t.devices.device_is_open());
}

// The bound is what stops the nesting, not the machine: at the deepest level
// the terminal has used only a small part of an ordinary thread stack.
TEST(NestedConversations, TheBoundIsReachedWellWithinTheRealStack) {
    constexpr std::uintptr_t stack_budget = 1024 * 1024;
    TerminalHarness t;
    script_text_conversations(t, Terminal::nesting_limit, "SCR4");
    std::uintptr_t lowest = UINTPTR_MAX;
    std::uintptr_t highest = 0;
    t.devices.on_command = [&](const std::vector<std::string>&, ConsoleModel&) {
        const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        lowest = std::min(lowest, frame);
        highest = std::max(highest, frame);
        return SpawnOutcome::started;
    };
    t.run();
    ASSERT_TRUE(t.stopped);
    EXPECT_EQ(t.row_beginning("Out of stack space").substr(0, 18), "Out of stack space");
    EXPECT_LT(highest - lowest, stack_budget);
}

} // namespace
} // namespace tp::testing
