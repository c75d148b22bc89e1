// The main polling loop: which host lines are dispatched in which step, the
// relay of auxiliary messages, and when a keypad request is served.
//
// The loop's steps are observed from outside: the screens shown, the
// unrecognised-command messages on the console and what the host received.
// A line taken by the idle poll is dispatched only when it looks like a
// screen command; a line read after a dispatch is dispatched whatever it is,
// so a trailing "HELLO" tells which of the two took it.

#include "terminal_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Lines = std::vector<std::string>;

constexpr std::string_view released = "0";
constexpr std::string_view key_1 = "XX010Y006";
constexpr std::string_view key_4 = "XX005Y012";
constexpr std::string_view acknowledge = "XX030Y021";
constexpr std::string_view unknown_call = "UNKNOWN CALL FOR SCREEN";

// Host chunks one tick apart from tick 1, so that no line waits in the queue
// while a screen is shown (which would discard it).
void host_chunks(TerminalHarness& t, const Lines& chunks, std::uint64_t first = 1) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        t.host(chunks[i], first + i);
    }
}

void touches(TerminalHarness& t, const Lines& reports) {
    for (const std::string& report : reports) {
        t.touch(report);
    }
}

// The unrecognised-command messages on the console, top to bottom, each from
// where it begins in its row (behind a relayed message it continues row 1).
Lines unknown_messages(const TerminalHarness& t) {
    Lines found;
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        const std::string text = t.row_trimmed(row);
        if (const auto at = text.find(unknown_call); at != std::string::npos) {
            found.push_back(text.substr(at));
        }
    }
    return found;
}

// The position of the first log line equal to `line`; the log's size when
// there is none.
std::size_t log_index(const TerminalHarness& t, std::string_view line) {
    const auto& log = t.devices.log();
    return static_cast<std::size_t>(std::find(log.begin(), log.end(), line) - log.begin());
}

std::string shown(std::string_view screen) { return "command POP " + std::string(screen); }

// --- Which step dispatches which host line -----------------------------------

struct PassCase {
    const char* name;
    Lines host;
    Lines touch;
    Lines screens;
    Lines messages;
    std::string to_host;
};

TEST(MainLoop, PassTableDispatchesEachHostLineInItsStep) {
    const std::vector<PassCase> cases = {
        {"SCR0 ends the pass with nothing more read", {"SCR0\r", "HELLO\r"}, {}, {"SCR0"}, {}, ""},
        {"SCR5 then any line is dispatched", {"SCR5\r", "HELLO\r"}, {}, {"SCR5"}, {"UNKNOWN CALL FOR SCREENHELLO"}, ""},
        {"SCR5 then SCR4, and the next pass takes HELLO without dispatch",
         {"SCR5\r", "SCR4\r", "HELLO\r"}, {}, {"SCR5", "SCR4"}, {}, ""},
        {"silent SCR12 is followed by a dispatch too", {"SCR12\r", "HELLO\r"}, {}, {},
         {"UNKNOWN CALL FOR SCREENHELLO"}, ""},
        {"a line that is no command, then SCR4", {"HELLO\r", "SCR4\r"}, {}, {"SCR4"}, {}, ""},
        {"a line that is no command, then other text", {"HELLO\r", "WORLD\r"}, {}, {},
         {"UNKNOWN CALL FOR SCREENWORLD"}, ""},
        {"3 characters SCR are dispatched", {"SCR\r", "SCR4\r"}, {}, {"SCR4"}, {"UNKNOWN CALL FOR SCREENSCR"}, ""},
        {"6 characters beginning with SCR are dispatched", {"SCRxyz\r", "SCR4\r"}, {}, {"SCR4"},
         {"UNKNOWN CALL FOR SCREENSCRxyz"}, ""},
        {"7 characters beginning with SCR are not", {"SCR123x\r", "SCR4\r"}, {}, {"SCR4"}, {}, ""},
        {"2 characters are not", {"SC\r", "SCR4\r"}, {}, {"SCR4"}, {}, ""},
        {"lower case is no command", {"scr4\r", "SCR4\r"}, {}, {"SCR4"}, {}, ""},
        // The first pass leaves a line feed queued; the second pass takes it
        // with "SCR4" in step 5, where no line feed is removed.
        // Taken by the reader it would be "SCR4"; the idle poll keeps the
        // line feed, which ends the message's row on the console.
        {"a line taken by the idle poll keeps its line feeds", {"SCR\n4\r", "SCR5\r"}, {}, {"SCR5"},
         {"UNKNOWN CALL FOR SCREENSCR"}, ""},
        {"a line beginning with a line feed is not dispatched", {"SCR12\r\nSCR19\r\n", "SCR4\r", "SCR5\r"}, {},
         {"SCR5"}, {}, ""},
        {"SCR1: prompt, key, one dispatch after the keypad and one more",
         {"SCR1\rEnter\r", "SCR2\r", "SCR4\r", "HELLO\r"}, {"0", std::string(key_1)}, {"SCR1", "SCR2", "SCR4"}, {},
         "1\r"},
        {"SCR1 with the prompt SCR0 ends the pass; the next pass serves the keypad",
         {"SCR1\rSCR0\r", "HELLO\r", "SCR4\r", "WORLD\r"}, {"0", std::string(key_1)}, {"SCR1", "SCR4"},
         {"UNKNOWN CALL FOR SCREENWORLD"}, "1\r"},
        {"SCR3: text dialog, its nested command, the keypad, one dispatch after it and one more",
         {"SCR3\r", "\x04", "SCR4\r", "SCR2\r", "SCR5\r", "HELLO\r"},
         {"0", std::string(acknowledge), "0", std::string(key_1)}, {"SCR3", "SCR4", "SCR2", "SCR5"}, {},
         "READY\rREADY\rA\r1\r"},
        {"SCR3 answered by SCR0 ends the pass; the next pass serves the keypad",
         {"SCR3\r", "\x04", "SCR0\r", "HELLO\r", "SCR4\r", "WORLD\r"},
         {"0", std::string(acknowledge), "0", std::string(key_1)}, {"SCR3", "SCR0", "SCR4"},
         {"UNKNOWN CALL FOR SCREENWORLD"}, "READY\rREADY\rA\r1\r"},
    };
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness t;
        host_chunks(t, c.host);
        touches(t, c.touch);
        t.run();
        EXPECT_FALSE(t.stopped);
        EXPECT_EQ(t.screens(), c.screens);
        EXPECT_EQ(unknown_messages(t), c.messages);
        EXPECT_EQ(t.to_host(), c.to_host);
    }
}

TEST(MainLoop, ScreenZeroEndsThePassSoTheNextPassLooksAtTheAuxiliaryPortFirst) {
    // Had the pass gone on to read a host line, "SCR4" would be taken first
    // and its screen would discard the queued auxiliary message.
    TerminalHarness t;
    t.host_line("SCR0", 1);
    t.auxiliary("ABCDEFGH\r", 2);
    t.host_line("SCR4", 3);
    t.run();
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
    EXPECT_EQ(t.screens(), (Lines{"SCR0", "SCR4"}));
}

TEST(MainLoop, WithoutInputTheLoopKeepsPollingAndTheScreenStaysBlank) {
    TerminalHarness t;
    t.run();
    EXPECT_FALSE(t.stopped);
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        EXPECT_EQ(t.row_trimmed(row), "") << "row " << row;
    }
    EXPECT_TRUE(t.screens().empty());
    EXPECT_EQ(t.to_host(), "");
}

TEST(MainLoop, IdlePassesWaitForEitherPortInsteadOfSpinning) {
    // Hours of virtual time without input: a spinning loop would look at the
    // queues without end (the spin limit stops it); a waiting one sleeps on
    // both ports and wakes for whichever delivers first.
    constexpr std::uint64_t hours = 18 * 3600 * 3;
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r", hours);
    t.host_line("SCR4", 2 * hours);
    t.run();
    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
    EXPECT_EQ(t.screens(), Lines{"SCR4"});
    ASSERT_FALSE(t.devices.serial_waits().empty());
    EXPECT_EQ(t.devices.serial_waits().front(), port_bit(host_port) | port_bit(auxiliary_port));
    EXPECT_LT(t.devices.queue_looks(), 100);
}

// --- Relay of auxiliary messages -----------------------------------------------

struct RelayCase {
    const char* name;
    std::string auxiliary;
    std::string to_host;
    std::string row_1;
    std::string row_2;
    CursorPosition cursor;
};

TEST(MainLoop, RelaysEightCharacterAuxiliaryLines) {
    const std::vector<RelayCase> cases = {
        {"8 characters", "ABCDEFGH\r", "ABCDEFGH\r", "ABCDEFGH", "", {1, 9}},
        {"a leading line feed is removed", "\nABCDEFGH\r", "ABCDEFGH\r", "ABCDEFGH", "", {1, 9}},
        {"a line feed inside counts and acts as a line end on the console", "ABC\nDEFG\r", "ABC\nDEFG\r", "ABC",
         "DEFG", {2, 5}},
        {"only the first of two leading line feeds is removed", "\n\nABCDEFG\r", "\nABCDEFG\r", "", "ABCDEFG",
         {2, 8}},
    };
    for (const RelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness t;
        t.auxiliary(c.auxiliary);
        t.run();
        EXPECT_EQ(t.to_host(), c.to_host);
        EXPECT_EQ(t.row_trimmed(1), c.row_1);
        EXPECT_EQ(t.row_trimmed(2), c.row_2);
        EXPECT_EQ(t.cursor(), c.cursor);
    }
}

TEST(MainLoop, RelaySendsTheMessageToTheHostBeforeItShowsItOnRowOne) {
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r");
    t.run();
    const std::size_t sent = log_index(t, "send 1 ABCDEFGH\r");
    const std::size_t shown_on_row_1 = log_index(t, "row 1 ABCDEFGH");
    ASSERT_LT(shown_on_row_1, t.devices.log().size());
    EXPECT_LT(sent, shown_on_row_1);
}

TEST(MainLoop, DropsAuxiliaryLinesOfOtherLengthsWithoutATrace) {
    const Lines dropped = {"ABCDEFG\r", "ABCDEFGHI\r", "\nABCDEFG\r", "AB\nCDEF\r", "\r"};
    for (const std::string& line : dropped) {
        SCOPED_TRACE(::testing::PrintToString(line));
        TerminalHarness t;
        t.auxiliary(line, 1);
        // The next pass goes on as usual.
        t.host_line("SCR4", 2);
        t.run();
        EXPECT_EQ(t.to_host(), "");
        EXPECT_EQ(t.screens(), Lines{"SCR4"});
        for (int row = 1; row <= ConsoleModel::rows; ++row) {
            EXPECT_EQ(t.row_trimmed(row), "") << "row " << row;
        }
        EXPECT_EQ(t.cursor(), (CursorPosition{1, 1}));
    }
}

TEST(MainLoop, AfterARelayNoAuxiliaryMessageIsTakenUntilTheHostSendsANonEmptyLine) {
    // The second message waits in the queue while the reader skips the empty
    // host line; "SCR0" then shows its screen, which discards it.
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r", 1);
    t.auxiliary("IJKLMNOP\r", 2);
    t.host("\r", 3);
    t.host_line("SCR0", 4);
    t.run();
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
    EXPECT_EQ(t.screens(), Lines{"SCR0"});
    EXPECT_EQ(t.row_trimmed(1), "ABCDEFGH");
}

TEST(MainLoop, TheHostLineAfterARelayIsDispatchedAndOneMoreIsRead) {
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r", 1);
    t.host_line("SCR5", 2);
    t.host_line("HELLO", 3);
    t.run();
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
    EXPECT_EQ(t.screens(), Lines{"SCR5"});
    // The message continues row 1 behind the relayed text.
    EXPECT_EQ(t.row_trimmed(1), "ABCDEFGHUNKNOWN CALL FOR SCREENHELLO");
}

TEST(MainLoop, CarriageReturnLineFeedPeerHasItsLineFeedBeginTheNextAuxiliaryRead) {
    // The queued line feed makes the next pass read the auxiliary port and
    // wait there for the message's carriage return, while "SCR4" waits in
    // the host queue; the relay's reader then takes it.
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r\n", 1);
    t.host_line("SCR12", 2);
    t.host_line("SCR19", 3);
    t.host_line("SCR4", 4);
    t.auxiliary("IJKLMNOP\r\n", 10);
    t.run();
    EXPECT_EQ(t.to_host(), "ABCDEFGH\rIJKLMNOP\r");
    EXPECT_EQ(t.row_trimmed(1), "IJKLMNOP");
    EXPECT_LT(log_index(t, "send 1 IJKLMNOP\r"), log_index(t, shown("SCR4")));
    EXPECT_EQ(t.screens(), Lines{"SCR4"});
}

TEST(MainLoop, LoneCarriageReturnOnTheAuxiliaryPortLetsTheSamePassPollTheHost) {
    // Back at step 1, the next pass would relay the queued message; going on
    // to the host port, "SCR4" shows its screen, which discards it.
    TerminalHarness t;
    t.auxiliary("\rABCDEFGH\r");
    t.host_line("SCR4");
    t.run();
    EXPECT_EQ(t.to_host(), "");
    EXPECT_EQ(t.screens(), Lines{"SCR4"});
    EXPECT_EQ(t.row_trimmed(1), "");
}

// --- When a keypad request is served ---------------------------------------------

TEST(MainLoop, KeypadRunsAfterThePromptAndTheLoopDispatchesTwoMoreLines) {
    TerminalHarness t;
    host_chunks(t, {"SCR1\rEnter key\r", "SCR2\r", "SCR4\r"});
    touches(t, {"0", std::string(key_1)});
    t.run();
    EXPECT_EQ(t.to_host(), "1\r");
    EXPECT_EQ(t.row_trimmed(23), "Enter key");
    const std::size_t key = log_index(t, "send 1 1\r");
    EXPECT_LT(log_index(t, shown("SCR1")), key);
    EXPECT_LT(key, log_index(t, shown("SCR2")));
    EXPECT_LT(log_index(t, shown("SCR2")), log_index(t, shown("SCR4")));
    EXPECT_FALSE(t.terminal.state().keypad_pending);
}

struct LeftOverCase {
    const char* name;
    // Ends the first pass with the keypad request still set.
    Lines first_pass;
    // The next pass: what takes its host line.
    bool after_relay;
};

TEST(MainLoop, RequestLeftAtTheEndOfAPassIsServedAfterTheNextHostLinesDispatch) {
    const std::vector<LeftOverCase> cases = {
        {"prompt SCR0 ends the pass, idle poll takes the line", {"SCR1\rSCR0\r"}, false},
        {"prompt SCR0 ends the pass, a relay takes the line", {"SCR1\rSCR0\r"}, true},
        {"SCR1 read in step 14, idle poll takes the line", {"SCR5\r", "SCR1\rEnter\r"}, false},
        {"SCR1 read in step 14, a relay takes the line", {"SCR5\r", "SCR1\rEnter\r"}, true},
    };
    for (const LeftOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness t;
        host_chunks(t, c.first_pass);
        std::uint64_t next = 1 + c.first_pass.size();
        if (c.after_relay) {
            t.auxiliary("ABCDEFGH\r", next++);
        }
        host_chunks(t, {"SCR7\r", "SCR4\r", "HELLO\r"}, next);
        touches(t, {"0", std::string(key_1)});
        t.run();
        EXPECT_EQ(t.to_host(), c.after_relay ? "ABCDEFGH\r1\r" : "1\r");
        // "SCR7" is dispatched first, the key follows, then "SCR4" read by the
        // keypad step and "HELLO" by the last step.
        const std::size_t key = log_index(t, "send 1 1\r");
        EXPECT_LT(log_index(t, shown("SCR1")), log_index(t, shown("SCR7")));
        EXPECT_LT(log_index(t, shown("SCR7")), key);
        EXPECT_LT(key, log_index(t, shown("SCR4")));
        EXPECT_EQ(unknown_messages(t), Lines{"UNKNOWN CALL FOR SCREENHELLO"});
    }
}

TEST(MainLoop, RequestMadeInsideTheKeypadStepIsClearedAndNeverServed) {
    struct Case {
        const char* name;
        Lines after_key;
        Lines touch;
        std::string to_host;
    };
    const std::vector<Case> cases = {
        // After the second prompt the last step reads "SCR4"; the next pass
        // shows "SCR5" and, with the request cleared, waits for a host line.
        {"SCR1", {"SCR1\rAgain\r", "SCR4\r", "SCR5\r"}, {"0", std::string(key_1), "0", std::string(key_4)}, "1\r"},
        {"SCR3", {"SCR3\r", "\x04", "SCR4\r", "SCR6\r", "SCR5\r"},
         {"0", std::string(key_1), "0", std::string(acknowledge), "0", std::string(key_4)}, "1\rREADY\rREADY\rA\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness t;
        host_chunks(t, {"SCR1\rEnter\r"});
        host_chunks(t, c.after_key, 2);
        touches(t, c.touch);
        t.run();
        EXPECT_FALSE(t.stopped);
        EXPECT_EQ(t.to_host(), c.to_host);
        EXPECT_EQ(t.screens().back(), "SCR5");
        EXPECT_FALSE(t.terminal.state().keypad_pending);
    }
}

} // namespace
} // namespace tp::testing
