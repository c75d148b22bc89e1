// The host line reader and the screen command dispatcher, driven through the
// terminal on the in-memory devices.

#include "popup_utility.hpp"
#include "terminal_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Screens = std::vector<std::string>;

constexpr std::string_view unknown_call = "UNKNOWN CALL FOR SCREEN";
// A touch in the acknowledge button's cell, and one on key "1".
constexpr std::string_view acknowledge_touch = "00035,021";
constexpr std::string_view key_one_touch = "00005,007";

bool console_blank(const TerminalHarness& t) {
    for (int number = 1; number <= ConsoleModel::rows; ++number) {
        if (!t.row_trimmed(number).empty()) {
            return false;
        }
    }
    return true;
}

// Records the checkpoint that holds while each command runs.
std::vector<Checkpoint> record_checkpoints(TerminalHarness& t) {
    auto seen = std::make_shared<std::vector<Checkpoint>>();
    t.devices.on_command = [&t, seen](const std::vector<std::string>&, ConsoleModel&) {
        seen->push_back(t.terminal.checkpoint());
        return SpawnOutcome::started;
    };
    t.run();
    return *seen;
}

// ---------------------------------------------------------------------------
// The screen command table.

struct TableEntry {
    std::string line;
    std::string screen; // empty: the entry does nothing
    Checkpoint checkpoint = 0;
};

void PrintTo(const TableEntry& e, std::ostream* os) { *os << e.line; }

class ScreenCommandTable : public ::testing::TestWithParam<TableEntry> {};

TEST_P(ScreenCommandTable, EntryShowsItsScreenUnderItsCheckpoint) {
    const TableEntry& entry = GetParam();
    TerminalHarness t;
    t.host_line(entry.line);
    if (entry.line == "SCR1") {
        t.host_line("PROMPT");
    }
    const std::vector<Checkpoint> checkpoints = record_checkpoints(t);

    EXPECT_FALSE(t.stopped);
    if (entry.screen.empty()) {
        EXPECT_TRUE(t.screens().empty());
        EXPECT_TRUE(console_blank(t));
        EXPECT_EQ(t.to_host(), "");
        return;
    }
    EXPECT_EQ(t.screens(), Screens{entry.screen});
    EXPECT_EQ(checkpoints, std::vector<Checkpoint>{entry.checkpoint});
    EXPECT_EQ(t.row_beginning(unknown_call), "");
    EXPECT_EQ(t.devices.commands().front().back(), "POP " + entry.screen);
}

INSTANTIATE_TEST_SUITE_P(
    AllEntries, ScreenCommandTable,
    ::testing::Values(
        TableEntry{"SCR0", "SCR0", 401}, TableEntry{"SCR1", "SCR1", 400},
        TableEntry{"SCR2", "SCR2", 401}, TableEntry{"SCR3", "SCR3", 401},
        TableEntry{"SCR4", "SCR4", 402}, TableEntry{"SCR5", "SCR5", 402},
        TableEntry{"SCR6", "SCR6", 402}, TableEntry{"SCR7", "SCR7", 402},
        TableEntry{"SCR8", "SCR8", 402}, TableEntry{"SCR9", "SCR9", 402},
        TableEntry{"SCR10", "SCR10", 402}, TableEntry{"SCR11", "SCR11", 402},
        TableEntry{"SCR12", "", 0}, TableEntry{"SCR13", "SCR13", 402},
        TableEntry{"SCR14", "SCR14", 402}, TableEntry{"SCR15", "SCR15", 402},
        TableEntry{"SCR16", "SCR16", 402}, TableEntry{"SCR17", "SCR17", 402},
        TableEntry{"SCR18", "", 0}, TableEntry{"SCR19", "", 0},
        TableEntry{"SCR20", "SCR20", 402}, TableEntry{"SCR21", "SCR21", 402},
        TableEntry{"SCR22", "SCR22", 402}, TableEntry{"SCR27", "SCR27", 402}));

TEST(ScreenCommandTable, DialogEntriesStartTheirConversations) {
    TerminalHarness prompt;
    prompt.host_line("SCR1");
    prompt.host_line("PROMPT");
    prompt.run();
    EXPECT_EQ(prompt.row_trimmed(23), "PROMPT");
    EXPECT_TRUE(prompt.terminal.state().keypad_pending);

    TerminalHarness text;
    text.host_line("SCR3");
    text.run();
    EXPECT_EQ(text.to_host(), "READY\r");
}

// ---------------------------------------------------------------------------
// Lines that are no screen command: the message and nothing else. Each comes
// after a line that is not dispatched, so the loop reads and dispatches it
// whatever its shape.

class UnrecognisedLine : public ::testing::TestWithParam<std::string> {};

TEST_P(UnrecognisedLine, PrintsTheMessageAndRunsNothing) {
    const std::string& line = GetParam();
    TerminalHarness t;
    t.host_line("X");
    t.host_line(line);
    t.run();

    EXPECT_TRUE(t.devices.commands().empty());
    EXPECT_EQ(t.to_host(), "");
    EXPECT_EQ(t.row(1).substr(0, unknown_call.size() + line.size()), std::string(unknown_call) + line);
    EXPECT_EQ(t.row_trimmed(2), "");
    EXPECT_EQ(t.cursor(), (CursorPosition{2, 1}));
}

INSTANTIATE_TEST_SUITE_P(ExactMatchOnly, UnrecognisedLine,
                         ::testing::Values("scr4", " SCR4", "SCR4 ", "SCR04", "SCR23", "SCR24",
                                           "SCR26", "SCR28", "SCR", "SCR1 ", "Scr0"));

// Host bytes never reach a command line: a screen name followed by shell
// syntax is just an unknown line.
INSTANTIATE_TEST_SUITE_P(HostileLines, UnrecognisedLine,
                         ::testing::Values("SCR4;rm x", "SCR4 && x", "SCR4|x", "SCR4`x`",
                                           "SCR4$(x)", "SCR4/../x"));

TEST(UnrecognisedLine, StandsBehindTheRelayedMessageOnRowOne) {
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r");
    t.host_line("SCR99");
    t.run();
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
    EXPECT_EQ(t.row_trimmed(1), "ABCDEFGHUNKNOWN CALL FOR SCREENSCR99");
    EXPECT_EQ(t.cursor(), (CursorPosition{2, 1}));
}

TEST(UnrecognisedLine, SCR23FromColumnOneIsOneRow) {
    TerminalHarness t;
    t.host_line("SCR23");
    t.run();
    EXPECT_EQ(t.row_trimmed(1), "UNKNOWN CALL FOR SCREENSCR23");
    EXPECT_EQ(t.cursor(), (CursorPosition{2, 1}));
}

TEST(UnrecognisedLine, LineTooLongForTheRestOfTheRowGoesOnTheNext) {
    const std::string line = "SCR" + std::string(57, 'Z');
    ASSERT_EQ(line.size(), 60U);
    TerminalHarness t;
    t.host_line("X");
    t.host_line(line);
    t.run();
    EXPECT_EQ(t.row_trimmed(1), unknown_call);
    EXPECT_EQ(t.row_trimmed(2), line);
    EXPECT_EQ(t.cursor(), (CursorPosition{3, 1}));
}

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
// The reader: every line feed out, empty lines skipped, nothing else changed.
// Each host text follows a line the loop does not dispatch, so it comes
// through the reader.

struct ReaderCase {
    std::string name;
    std::string bytes;
    Screens screens;
    std::string row_one;
    CursorPosition cursor;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class HostLineReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(HostLineReader, CleansTheLineBeforeItIsDispatched) {
    const ReaderCase& c = GetParam();
    TerminalHarness t;
    t.host_line("X");
    t.host(c.bytes);
    t.run();
    EXPECT_EQ(t.screens(), c.screens);
    EXPECT_EQ(t.row_trimmed(1), c.row_one);
    EXPECT_EQ(t.cursor(), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HostLineReader,
    ::testing::Values(
        ReaderCase{"LineFeedInside", "SC\nR4\r", {"SCR4"}, "", {1, 1}},
        ReaderCase{"LineFeedsEverywhere", "\nS\nC\n\nR4\r", {"SCR4"}, "", {1, 1}},
        ReaderCase{"LeftOverLineFeedOfCrLf", "\nSCR4\r\n", {"SCR4"}, "", {1, 1}},
        ReaderCase{"LoneCarriageReturnSkipped", "\r\r\rSCR4\r", {"SCR4"}, "", {1, 1}},
        // Line feeds and then a carriage return are one line holding that
        // carriage return; on the console it ends the row.
        ReaderCase{"LineFeedsThenCarriageReturn", "\n\n\r\r", {}, "UNKNOWN CALL FOR SCREEN", {3, 1}},
        ReaderCase{"CaseAndBlanksKept", "\nscr 4\r", {}, "UNKNOWN CALL FOR SCREENscr 4", {2, 1}}),
    [](const auto& param_info) { return param_info.param.name; });

// ---------------------------------------------------------------------------
// Faults in the reader carry its own checkpoint, whoever called it.

TEST(HostLineReader, LineErrorReportedAtTheReadersCheckpointAfterARelay) {
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r");
    t.devices.arrive_with_line_error(host_port, 'S', TerminalHarness::after_start_up);
    t.host_line("CR4");
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.row_trimmed(1), "ABCDEFGHERROR 57 AT LINE 303");
}

// The host floods the port while the terminal waits for a touch; the
// reader's read after the key code reports it.
TEST(HostLineReader, OverflowReportedAtTheReadersCheckpointAfterTheKeypad) {
    TerminalHarness t;
    t.host_line("SCR1");
    t.host_line("PROMPT");
    t.host(std::string(ReceiveQueue::capacity + 1, 'A'), 5);
    t.touch("0", 10);
    t.touch(key_one_touch, 10);
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.to_host(), "1\r");
    EXPECT_EQ(t.row_beginning("ERROR"), "ERROR 69 AT LINE 303");
}

TEST(HostLineReader, WaitsInItsLineReadUnderItsCheckpoint) {
    TerminalHarness t;
    t.host_line("SCR5");
    t.run();
    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.terminal.checkpoint(), checkpoint::reader);
}

// ---------------------------------------------------------------------------
// A screen that cannot be shown: the fault of the failed start, at the
// checkpoint of the place that asked for the screen.

struct FailedScreen {
    std::string line;
    SpawnOutcome outcome;
    std::string report;
};

void PrintTo(const FailedScreen& c, std::ostream* os) { *os << c.line; }

class FailedScreenStart : public ::testing::TestWithParam<FailedScreen> {};

TEST_P(FailedScreenStart, ReportsTheStartFaultAtTheScreensCheckpoint) {
    const FailedScreen& c = GetParam();
    TerminalHarness t;
    t.host_line(c.line);
    t.host_line("PROMPT");
    t.devices.on_command = [&c](const std::vector<std::string>&, ConsoleModel&) { return c.outcome; };
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.row_beginning("ERROR"), c.report);
    EXPECT_EQ(t.devices.commands().size(), 1U);
    // Nothing of the dialog goes on after the fault.
    EXPECT_EQ(t.to_host(), "");
    EXPECT_EQ(t.row_beginning("PROMPT"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Screens, FailedScreenStart,
    ::testing::Values(FailedScreen{"SCR1", SpawnOutcome::failed, "ERROR 5 AT LINE 400"},
                      FailedScreen{"SCR1", SpawnOutcome::no_memory, "ERROR 7 AT LINE 400"},
                      FailedScreen{"SCR0", SpawnOutcome::failed, "ERROR 5 AT LINE 401"},
                      FailedScreen{"SCR2", SpawnOutcome::no_memory, "ERROR 7 AT LINE 401"},
                      FailedScreen{"SCR3", SpawnOutcome::failed, "ERROR 5 AT LINE 401"},
                      FailedScreen{"SCR4", SpawnOutcome::failed, "ERROR 5 AT LINE 402"},
                      FailedScreen{"SCR13", SpawnOutcome::no_memory, "ERROR 7 AT LINE 402"},
                      FailedScreen{"SCR27", SpawnOutcome::failed, "ERROR 5 AT LINE 402"}));

// ---------------------------------------------------------------------------
// The pop-up utility adapter: "POP " and a screen name through the command
// interpreter; anything but a screen name never reaches a command line.

TEST(PopupUtility, RunsPopWithTheScreenNameThroughTheInterpreter) {
    MemoryDevices devices;
    ChannelLayer channels{devices};
    show_screen(channels, "SCR27");
    devices.set_environment("COMSPEC", "/opt/shell");
    show_screen(channels, "SCR0");
    const std::vector<std::vector<std::string>> expected = {{"/bin/sh", "-c", "POP SCR27"},
                                                            {"/opt/shell", "-c", "POP SCR0"}};
    EXPECT_EQ(devices.commands(), expected);
}

TEST(PopupUtility, ANameThatIsNoScreenNameIsFaultFiveAndRunsNothing) {
    for (const std::string_view name : {"SCR4;rm x", "SCR4 x", "SCR", "SCR123", "scr4", "", "POP"}) {
        SCOPED_TRACE(name);
        MemoryDevices devices;
        ChannelLayer channels{devices};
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
        const std::uint64_t start = TerminalHarness::after_start_up + spacing * static_cast<std::uint64_t>(i);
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

TEST(NestedConversations, InnermostCommandCompletesAndEveryLevelReturnsQuietly) {
    constexpr int conversations = 3;
    TerminalHarness t;
    script_text_conversations(t, conversations, "SCR4");
    // Afterwards the loop serves the keypad request the acknowledge button
    // left, and dispatches the host's next line.
    t.touch("0");
    t.touch(key_one_touch);
    t.host_line("SCR0", 200);
    t.run();

    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.screens(), (Screens{"SCR3", "SCR3", "SCR3", "SCR4", "SCR0"}));
    EXPECT_EQ(t.to_host(), host_view_of_conversations(conversations) + "1\r");
    EXPECT_EQ(t.row_beginning(unknown_call), "");
    EXPECT_FALSE(t.terminal.state().keypad_pending);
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
    EXPECT_TRUE(t.row_beginning("Out of stack space").starts_with("Out of stack space in line 305 "));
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
    EXPECT_TRUE(t.row_beginning("Out of stack space").starts_with(
        "Out of stack space in line 305 of module touchpanel at address "));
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
