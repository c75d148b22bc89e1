// The prompt-line dialog of "SCR1" and the text dialog of "SCR3", driven
// through the terminal on the in-memory devices. The pop-up utility is the
// devices' command hook: it can move the cursor and draw on the console.

#include "terminal_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tp::testing {
namespace {

using Screens = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr std::string_view acknowledge_touch = "00035,021";
constexpr char end_of_text = '\x04';

void draw(ConsoleModel& console, int row, std::string_view text) {
    int column = 1;
    for (const char c : text) {
        console.set_cell(row, column++, static_cast<std::uint8_t>(c));
    }
}

// A pop-up utility that leaves the cursor at `cursor` and, when asked,
// draws a top and a bottom line of its own.
struct Utility {
    CursorPosition cursor{};
    bool draws = false;
    std::vector<CursorPosition> started_at{};
};

void install(TerminalHarness& t, Utility& utility) {
    t.devices.on_command = [&utility](const std::vector<std::string>&, ConsoleModel& console) {
        utility.started_at.push_back(console.cursor());
        if (utility.draws) {
            draw(console, 1, "TOP");
            draw(console, ConsoleModel::rows, "STATUS");
        }
        console.set_cursor(utility.cursor);
        return SpawnOutcome::started;
    };
}

// The log without the console and port housekeeping: commands, bells and
// lines sent, in order.
Lines conversation(const TerminalHarness& t) {
    Lines lines;
    for (const std::string& entry : t.devices.log()) {
        if (entry.starts_with("command ") || entry.starts_with("send ") || entry == "bell") {
            lines.push_back(entry);
        }
    }
    return lines;
}

// ---------------------------------------------------------------------------
// The prompt-line dialog.

TEST(PromptDialog, PromptSentRightBehindTheCommandIsPrintedOnRowTwentyThree) {
    TerminalHarness t;
    Utility utility{{23, 1}};
    install(t, utility);
    t.host("SCR1\rPROMPT\r");
    t.run();
    EXPECT_EQ(t.screens(), Screens{"SCR1"});
    EXPECT_EQ(utility.started_at, std::vector<CursorPosition>{(CursorPosition{23, 1})});
    EXPECT_EQ(t.row_trimmed(23), "PROMPT");
    EXPECT_EQ(t.cursor(), (CursorPosition{24, 1}));
    EXPECT_TRUE(t.terminal.state().keypad_pending);
    EXPECT_EQ(t.terminal.state().host_line, "PROMPT");
}

TEST(PromptDialog, PromptIsFreedOfLineFeeds) {
    TerminalHarness t;
    t.host("SCR1\r\nPRO\nMPT\r\n");
    t.run();
    EXPECT_EQ(t.row_trimmed(23), "PROMPT");
}

// Line feeds, then a carriage return that a line read keeps behind them, and
// the closing one: the prompt is that kept carriage return alone, printed as
// a line end before the prompt's own line end. The keypad request stands.
TEST(PromptDialog, PromptOfLineFeedsIsPrintedAsLineEndsAndStillRequestsTheKeypad) {
    TerminalHarness t;
    t.host("SCR1\r\n\n\r\r");
    t.run();
    EXPECT_EQ(t.terminal.state().host_line, "\r");
    EXPECT_EQ(t.row_trimmed(23), "");
    EXPECT_EQ(t.cursor(), (CursorPosition{24, 1}));
    EXPECT_TRUE(t.terminal.state().keypad_pending);
    // The main loop went on to the full keypad: its release wait is reading.
    EXPECT_EQ(t.terminal.checkpoint(), checkpoint::keypad_send);
    EXPECT_EQ(t.channels.timer().state(), TimerEvent::State::on);
}

TEST(PromptDialog, PromptGoesWhereTheUtilityLeftTheCursor) {
    TerminalHarness t;
    Utility utility{{10, 5}};
    install(t, utility);
    t.host("SCR1\rPROMPT\r");
    t.run();
    EXPECT_EQ(t.row_trimmed(10), "    PROMPT");
    EXPECT_EQ(t.row_trimmed(23), "");
    EXPECT_EQ(t.cursor(), (CursorPosition{11, 1}));
}

// From row 25 the console first ends the line (one scroll, cursor at row 24),
// the prompt follows from row 24 and its line end scrolls once more.
TEST(PromptDialog, UtilityLeavingTheCursorOnRowTwentyFiveGetsALineEndFirst) {
    TerminalHarness t;
    Utility utility{{25, 1}, true};
    install(t, utility);
    t.devices.on_command = [inner = t.devices.on_command](const auto& argv, ConsoleModel& console) {
        draw(console, 3, "MARK");
        return inner(argv, console);
    };
    t.host("SCR1\rPROMPT\r");
    t.run();
    EXPECT_EQ(t.row_trimmed(1), "MARK");
    EXPECT_EQ(t.row_trimmed(23), "PROMPT");
    EXPECT_EQ(t.row_trimmed(24), "");
    EXPECT_EQ(t.row_trimmed(25), "STATUS");
    EXPECT_EQ(t.cursor(), (CursorPosition{24, 1}));
}

TEST(PromptDialog, FaultInThePromptReadCarriesTheReadersCheckpoint) {
    TerminalHarness t;
    t.host("SCR1", 1);
    t.host("\r", 2);
    t.devices.arrive_with_line_error(host_port, 'P', 2);
    t.host_line("ROMPT", 2);
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_TRUE(t.screens().empty());
    EXPECT_EQ(t.row_beginning("ERROR"), "ERROR 57 AT LINE 303");
}

// ---------------------------------------------------------------------------
// The text pass-through: host text in chunks, each arriving whole after the
// first "READY".

struct ChunkCase {
    std::string name;
    CursorPosition start; // where the utility leaves the cursor
    Lines chunks;
    std::vector<std::pair<int, std::string>> rows;
    CursorPosition cursor;
    bool ended = false; // the pass-through ended (else it still copies)
    bool draws = false;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class TextPassThrough : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(TextPassThrough, PrintsEachChunkByTheConsoleRules) {
    const ChunkCase& c = GetParam();
    TerminalHarness t;
    Utility utility{c.start, c.draws};
    install(t, utility);
    t.host_line("SCR3");
    std::uint64_t at = 10;
    for (const std::string& chunk : c.chunks) {
        t.host(chunk, at);
        at += 10;
    }
    t.run();

    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.screens(), Screens{"SCR3"});
    EXPECT_EQ(t.to_host(), "READY\r");
    for (const auto& [row, text] : c.rows) {
        EXPECT_EQ(t.row_trimmed(row), text) << "row " << row;
    }
    EXPECT_EQ(t.cursor(), c.cursor);
    // Still copying, it waits on the host port; after the end of text it
    // waits in the acknowledge button's release wait.
    EXPECT_EQ(t.terminal.checkpoint(), c.ended ? checkpoint::keypad_send : checkpoint::text_pass_through);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, TextPassThrough,
    ::testing::Values(
        ChunkCase{"CarriageReturnAndLineFeed", {1, 1}, {"AB\r\nCD"}, {{1, "AB"}, {2, "CD"}}, {2, 3}},
        ChunkCase{"EndOfTextAlone", {1, 1}, {"\x04"}, {{1, ""}}, {1, 1}, true},
        ChunkCase{"EndOfTextAfterText", {1, 1}, {"AB", "\x04"}, {{1, "AB"}}, {1, 3}, true},
        ChunkCase{"LineFeedThenEndOfText", {1, 1}, {"\n\x04", "Z"}, {{1, "\x04Z"}, {2, ""}}, {1, 3}},
        ChunkCase{"LettersThenEndOfText", {1, 1}, {"ABC\x04", "Z"}, {{1, "ABC\x04Z"}}, {1, 6}},
        ChunkCase{"EndOfTextSecondInChunk", {1, 1}, {"A\x04\x04"}, {{1, "A\x04\x04"}}, {1, 4}},
        // Host text cannot steer the operator's terminal: an escape sequence
        // and a C1 control are cells on the screen like any other byte.
        ChunkCase{"EscapeAndControlBytesAreGlyphs",
                  {1, 1},
                  {"\x1b[2J\x1b]0;T\x9b"},
                  {{1, "\x1b[2J\x1b]0;T\x9b"}},
                  {1, 11}},
        ChunkCase{"HundredCharactersFromColumnTen",
                  {5, 10},
                  {std::string(100, 'x')},
                  {{5, ""}, {6, std::string(80, 'x')}, {7, std::string(20, 'x')}, {8, ""}},
                  {7, 21}},
        // The fitting rule looks at each chunk whole.
        ChunkCase{"OneChunkNearTheRowEnd", {1, 75}, {"ABCDEFGHIJ"}, {{1, ""}, {2, "ABCDEFGHIJ"}}, {2, 11}},
        ChunkCase{"TwoChunksNearTheRowEnd",
                  {1, 75},
                  {"ABC", "DEFGHIJ"},
                  {{1, std::string(74, ' ') + "ABC"}, {2, "DEFGHIJ"}},
                  {2, 8}},
        ChunkCase{"TextReachingRowTwentyFourScrolls",
                  {23, 1},
                  {"A\rB\rC"},
                  {{1, ""}, {22, "A"}, {23, "B"}, {24, "C"}, {25, "STATUS"}},
                  {24, 2},
                  false,
                  true},
        ChunkCase{"UtilityOnRowTwentyFiveGetsALineEndFirst",
                  {25, 7},
                  {"T"},
                  {{23, ""}, {24, "T"}, {25, "STATUS"}},
                  {24, 2},
                  false,
                  true}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(TextPassThrough, TextBeforeTheFirstReadyIsLost) {
    TerminalHarness t;
    t.devices.command_duration = 50;
    t.host("SCR3\rEARLY", 1);  // waiting when the screen starts
    t.host("DURING", 20);      // arrives while the screen is drawn
    t.host("KEPT", 60);
    t.run();
    EXPECT_EQ(t.row_trimmed(1), "KEPT");
    EXPECT_EQ(conversation(t), (Lines{"command POP SCR3", "send 1 READY\r"}));
}

// While the text is copied only the host port is read: touch reports wait
// for the acknowledge button, and an auxiliary message stays queued whole.
TEST(TextPassThrough, OnlyTheHostPortIsReadWhileCopying) {
    TerminalHarness t;
    t.host_line("SCR3");
    t.auxiliary("ABCDEFGH\r", 5);
    t.touch("0", 5);
    t.touch(acknowledge_touch, 5);
    t.host("TEXT", 10);
    t.host(std::string(1, end_of_text), 20);
    t.run();
    EXPECT_EQ(t.to_host(), "READY\rREADY\rA\r");
    EXPECT_EQ(t.row_trimmed(1), "T00035,021");
    // The text dialog's reader waits for the next command.
    EXPECT_EQ(t.terminal.checkpoint(), checkpoint::reader);
    EXPECT_EQ(t.channels.chars_waiting(3), 9);
}

TEST(TextPassThrough, LinesBehindTheEndOfTextInItsChunkAreLost) {
    TerminalHarness t;
    t.host_line("SCR3");
    t.host("\x04SCR4\r", 10);
    t.touch("0");
    t.touch(acknowledge_touch);
    t.host_line("SCR5", 30);
    t.run();
    EXPECT_EQ(t.screens(), (Screens{"SCR3", "SCR5"}));
    EXPECT_EQ(t.to_host(), "READY\rREADY\rA\r");
}

struct PassThroughFault {
    std::string name;
    bool line_error;
    std::string report;
};

void PrintTo(const PassThroughFault& c, std::ostream* os) { *os << c.name; }

class TextPassThroughFaults : public ::testing::TestWithParam<PassThroughFault> {};

TEST_P(TextPassThroughFaults, ReportAtThePassThroughsCheckpoint) {
    const PassThroughFault& c = GetParam();
    TerminalHarness t;
    t.host_line("SCR3");
    if (c.line_error) {
        t.devices.arrive_with_line_error(host_port, 'A', 10);
    } else {
        t.host(std::string(ReceiveQueue::capacity + 1, 'A'), 10);
    }
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.row_beginning("ERROR"), c.report);
}

INSTANTIATE_TEST_SUITE_P(Reads, TextPassThroughFaults,
                         ::testing::Values(PassThroughFault{"LineError", true, "ERROR 57 AT LINE 401"},
                                           PassThroughFault{"Overflow", false, "ERROR 69 AT LINE 401"}),
                         [](const auto& param_info) { return param_info.param.name; });

// ---------------------------------------------------------------------------
// Whole conversations.

TEST(TextDialog, WholeConversationThenTheLoopServesTheFullKeypad) {
    TerminalHarness t;
    t.host_line("SCR3");
    t.host("Hello\r\nWorld", 10);
    t.host(std::string(1, end_of_text), 20);
    t.touch("0");
    t.touch(acknowledge_touch);
    t.touch("0");
    t.touch("00060,007");
    t.host_line("SCR4", 30);
    t.host_line("SCR0", 40);
    t.run();

    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.to_host(), "READY\rREADY\rA\r0\r");
    EXPECT_EQ(conversation(t), (Lines{"command POP SCR3", "send 1 READY\r", "send 1 READY\r", "bell",
                                      "send 1 A\r", "command POP SCR4", "bell", "send 1 0\r",
                                      "command POP SCR0"}));
    // The acknowledge button's touch reports stand over the text's first row.
    EXPECT_EQ(t.row_trimmed(1), "H00035,021");
    EXPECT_EQ(t.row_trimmed(2), "World");
    EXPECT_FALSE(t.terminal.state().keypad_pending);
}

// From the host's "SCR1" to the key code, then "SCR2" and "SCR4".
TEST(PromptDialog, TypicalExchangeFromPromptToKeyCodeAndTheNextScreens) {
    TerminalHarness t;
    t.host_line("SCR1");
    t.host_line("Enter code");
    t.touch("0");
    t.touch("00060,013");
    t.host_line("SCR2", 10);
    t.host_line("SCR4", 20);
    t.run();

    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.to_host(), "5\r");
    EXPECT_EQ(conversation(t),
              (Lines{"command POP SCR1", "bell", "send 1 5\r", "command POP SCR2", "command POP SCR4"}));
    EXPECT_EQ(t.row_trimmed(23), "Enter code");
    EXPECT_FALSE(t.terminal.state().keypad_pending);
    EXPECT_EQ(t.channels.timer().state(), TimerEvent::State::off);
}

} // namespace
} // namespace tp::testing
