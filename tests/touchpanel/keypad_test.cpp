// Keypad entry on the in-memory devices: the full keypad (variant A) and the
// acknowledge button (variant B) driven on their own after start-up, the
// reminder beep on the virtual clock, and device faults through the whole
// terminal.

#include "tests/touchpanel/terminal_harness.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Ticks = std::uint64_t;
using BellTimes = std::vector<Ticks>;

constexpr std::string_view key_one_touch = "00005,007";
constexpr std::string_view acknowledge_touch = "00035,021";

// A terminal after start-up, at tick 0, with one keypad variant to run.
struct KeypadHarness : TerminalHarness {
    KeypadHarness() { terminal.start_up(); }

    // Runs the routine; false when the script ran out before it returned.
    template <typename Routine> bool drive(Routine routine) {
        try {
            (terminal.*routine)();
            return true;
        } catch (const ScriptEnd&) {
            return false;
        }
    }
    bool run_full_keypad() { return drive(&Terminal::run_full_keypad); }
    bool run_acknowledge_button() { return drive(&Terminal::run_acknowledge_button); }

    // "0" reports from `first` to `last`, every `every` ticks.
    void releases(Ticks first, Ticks last, Ticks every) {
        for (Ticks at = first; at <= last; at += every) {
            touch("0", at);
        }
    }

    // True when the only bell is the one right before the line sent.
    bool one_beep_right_before(std::string_view line) const {
        const auto& log = devices.log();
        std::string entry = "send 1 ";
        entry.append(line).append("\r");
        const auto sent = std::find(log.begin(), log.end(), entry);
        return devices.bell_times().size() == 1 && sent != log.begin() && sent != log.end() &&
               *(sent - 1) == "bell";
    }
};

// ---------------------------------------------------------------------------
// One table of touch reports for both variants: the key the full keypad sends
// for it (empty: none), and whether the acknowledge button takes it.

struct TouchCase {
    std::string report;
    std::string key;
    bool acknowledges = false;
};

void PrintTo(const TouchCase& c, std::ostream* os) {
    *os << '"' << c.report << '"';
}

class TouchReports : public ::testing::TestWithParam<TouchCase> {};

TEST_P(TouchReports, FullKeypadSendsTheCellsKeyOrWaitsForAnotherTouch) {
    const TouchCase& c = GetParam();
    KeypadHarness t;
    t.terminal.mutable_state().keypad_pending = true;
    t.touch("0");
    t.touch(c.report);
    if (c.key.empty()) {
        // A touch outside the keys: restart, release wait included.
        t.touch("0");
        t.touch(key_one_touch);
    }
    ASSERT_TRUE(t.run_full_keypad());
    const std::string key = c.key.empty() ? "1" : c.key;
    EXPECT_EQ(t.to_host(), key + "\r");
    EXPECT_TRUE(t.one_beep_right_before(key));
    EXPECT_FALSE(t.terminal.state().keypad_pending);
    EXPECT_EQ(t.channels.timer().state(), TimerEvent::State::off);
}

TEST_P(TouchReports, AcknowledgeButtonTakesOnlyItsCell) {
    const TouchCase& c = GetParam();
    KeypadHarness t;
    t.touch("0");
    t.touch(c.report);
    if (!c.acknowledges) {
        // A restart skips the release wait: the next touch counts at once.
        t.touch(acknowledge_touch);
    }
    ASSERT_TRUE(t.run_acknowledge_button());
    EXPECT_EQ(t.to_host(), "READY\rA\r");
    EXPECT_TRUE(t.one_beep_right_before("A"));
    EXPECT_TRUE(t.terminal.state().keypad_pending);
    const std::string last = c.acknowledges ? c.report : std::string(acknowledge_touch);
    EXPECT_EQ(t.row(1).substr(1, last.size()), last);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cells, TouchReports,
    ::testing::Values(TouchCase{"00005,007", "1"}, TouchCase{"00060,007", "0"},
                      TouchCase{"00005,013", "4"}, TouchCase{"00060,013", "5"},
                      TouchCase{"00005,021", "8"}, TouchCase{"00035,021", "C", true},
                      TouchCase{"00060,021", "9"},
                      // The two cells without a key: products 3 and 21.
                      TouchCase{"00035,007", ""}, TouchCase{"00035,013", ""}), tp::test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    ColumnBounds, TouchReports,
    ::testing::Values(TouchCase{"00003,021", "8"}, TouchCase{"00010,021", "8"},
                      TouchCase{"00029,021", "C", true}, TouchCase{"00042,021", "C", true},
                      TouchCase{"00057,021", "9"}, TouchCase{"00065,021", "9"},
                      TouchCase{"00002,021", ""}, TouchCase{"00011,021", ""},
                      TouchCase{"00028,021", ""}, TouchCase{"00043,021", ""},
                      TouchCase{"00056,021", ""}, TouchCase{"00066,021", ""}), tp::test::CaseName());

INSTANTIATE_TEST_SUITE_P(
    RowBounds, TouchReports,
    ::testing::Values(TouchCase{"00005,005", "1"}, TouchCase{"00005,009", "1"},
                      TouchCase{"00005,011", "4"}, TouchCase{"00005,016", "4"},
                      TouchCase{"00005,020", "8"}, TouchCase{"00005,022", "8"},
                      TouchCase{"00035,020", "C", true}, TouchCase{"00035,022", "C", true},
                      TouchCase{"00005,004", ""}, TouchCase{"00005,010", ""},
                      TouchCase{"00005,017", ""}, TouchCase{"00005,019", ""},
                      TouchCase{"00005,023", ""}, TouchCase{"00035,019", ""},
                      TouchCase{"00035,023", ""}), tp::test::CaseName());
// clang-format on

// Coordinates are compared as text, only characters 3 to 5 and 7 to 9 count,
// and a short report has short or empty texts.
INSTANTIATE_TEST_SUITE_P(
    TextOrder, TouchReports,
    ::testing::Values(TouchCase{"xx00A,021", "8"}, TouchCase{"xx00\x80,021", "8"},
                      TouchCase{"xx04,,021", "C", true}, TouchCase{"xx 05,021", ""},
                      TouchCase{"xx0100005", "1"}, TouchCase{"00005,0219999", "8"},
                      TouchCase{"00035,0229999", "C", true}, TouchCase{"xx01", ""},
                      TouchCase{"xx06", ""}, TouchCase{"00", ""}, TouchCase{"", ""},
                      TouchCase{"00005", ""}, TouchCase{"00005,", ""}, TouchCase{"00005,0", ""},
                      TouchCase{"00005,01", ""}, TouchCase{"00005,02", ""},
                      TouchCase{"00035,02", ""}, TouchCase{"00005,010", ""}),
    tp::test::CaseName());

// ---------------------------------------------------------------------------
// The full keypad's sequence.

TEST(FullKeypad, ATouchBeforeTheReleaseIsNotTaken) {
    KeypadHarness t;
    t.touch(key_one_touch);
    t.touch("0");
    t.touch("00060,007");
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.to_host(), "0\r");
}

TEST(FullKeypad, ReleaseReportsAfterTheReleaseWaitArePassedOver) {
    KeypadHarness t;
    t.releases(1, 5, 1);
    t.touch("00060,013");
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.to_host(), "5\r");
    EXPECT_TRUE(t.one_beep_right_before("5"));
}

TEST(FullKeypad, ARestartWaitsForTheReleaseAgain) {
    KeypadHarness t;
    t.touch("0");
    t.touch("00035,007"); // no key
    t.touch("00005,021"); // read by the release wait, not taken
    t.touch("0");
    t.touch("00060,021");
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.to_host(), "9\r");
    EXPECT_TRUE(t.one_beep_right_before("9"));
}

TEST(FullKeypad, WaitsForEverWithoutATouch) {
    KeypadHarness t;
    t.releases(1, 50, 1);
    EXPECT_FALSE(t.run_full_keypad());
    EXPECT_EQ(t.to_host(), "");
    EXPECT_EQ(t.terminal.checkpoint(), checkpoint::keypad_read);
    EXPECT_EQ(t.channels.timer().state(), TimerEvent::State::on);
}

// ---------------------------------------------------------------------------
// The acknowledge button's sequence.

TEST(AcknowledgeButton, SendsReadyOnceAfterTheReleaseHoweverManyTouchesItRejects) {
    KeypadHarness t;
    t.touch(acknowledge_touch); // read by the release wait
    t.touch("0");
    t.touch("0");
    t.touch(key_one_touch);
    t.touch("00035,019");
    t.touch("0");
    t.touch(acknowledge_touch);
    ASSERT_TRUE(t.run_acknowledge_button());
    EXPECT_EQ(t.to_host(), "READY\rA\r");
    EXPECT_TRUE(t.one_beep_right_before("A"));
}

TEST(AcknowledgeButton, ShowsEachReportOnRowOneFromColumnTwoOverTheLast) {
    KeypadHarness t;
    t.channels.print_text(std::string(60, '='), LineEnd::none);
    t.touch("0");
    t.touch("99999,9999999");
    t.touch("0");
    t.touch(acknowledge_touch);
    ASSERT_TRUE(t.run_acknowledge_button());
    std::string expected = "=";
    expected.append(acknowledge_touch).append("9999").append(46, '=');
    EXPECT_EQ(t.row_trimmed(1), expected);
    EXPECT_EQ(t.row_trimmed(2), "");
    EXPECT_EQ(t.cursor(), (CursorPosition{2, 1}));
}

TEST(AcknowledgeButton, TheReleaseWaitPrintsNothing) {
    KeypadHarness t;
    t.touch(key_one_touch);
    t.touch("0");
    EXPECT_FALSE(t.run_acknowledge_button());
    EXPECT_EQ(t.to_host(), "READY\r");
    EXPECT_EQ(t.row_trimmed(1), "");
    EXPECT_EQ(t.terminal.checkpoint(), checkpoint::acknowledge_button);
}

// ---------------------------------------------------------------------------
// The reminder beep: every 273 ticks from the start of the full keypad,
// served at the first step boundary once a period has run out.

TEST(ReminderBeep, SoundsEveryPeriodWhileReleaseReportsKeepComing) {
    KeypadHarness t;
    t.releases(3, 900, 3);
    t.touch(key_one_touch, 901);
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.devices.bell_times(), (BellTimes{273, 546, 819, 901}));
    // Switched off with the key code: no beep after it.
    t.devices.advance_to(5000);
    t.channels.poll_events();
    EXPECT_EQ(t.devices.bell_times().size(), 4U);
}

TEST(ReminderBeep, ARejectedTouchDoesNotRestartTheCount) {
    KeypadHarness t;
    t.releases(3, 363, 3);
    t.touch("00035,007", 364);
    t.releases(366, 600, 3);
    t.touch(key_one_touch, 601);
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.devices.bell_times(), (BellTimes{273, 546, 601}));
}

TEST(ReminderBeep, SeveralPeriodsInOneLongReadGiveOneBeep) {
    KeypadHarness t;
    t.touch("0", 1);
    t.touch("0", 1000);
    t.touch(key_one_touch, 1001);
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.devices.bell_times(), (BellTimes{1000, 1001}));
}

// The count starts with each call, not at start-up, and a call after one that
// has returned starts afresh instead of going on with the old count.
TEST(ReminderBeep, EachCallCountsFromItsOwnStart) {
    KeypadHarness t;
    t.devices.advance_to(100);
    t.releases(103, 499, 3);
    t.touch(key_one_touch, 500);
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.devices.bell_times(), (BellTimes{373, 500}));

    t.releases(503, 900, 3);
    t.touch("00060,021", 901);
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.devices.bell_times(), (BellTimes{373, 500, 773, 901}));
    EXPECT_EQ(t.to_host(), "1\r9\r");
}

// A period that runs out while the touch itself is being read is served at
// the boundary after that read: the reminder first, then the key's beep.
TEST(ReminderBeep, APeriodEndingDuringTheKeysReadSoundsBeforeTheKeyBeep) {
    KeypadHarness t;
    t.touch("0", 1);
    t.touch(key_one_touch, 300);
    ASSERT_TRUE(t.run_full_keypad());
    EXPECT_EQ(t.devices.bell_times(), (BellTimes{300, 300}));
    EXPECT_EQ(t.to_host(), "1\r");
}

TEST(ReminderBeep, DoesNotSoundDuringTheAcknowledgeButton) {
    KeypadHarness t;
    t.releases(3, 900, 3);
    t.touch(acknowledge_touch, 901);
    ASSERT_TRUE(t.run_acknowledge_button());
    EXPECT_EQ(t.devices.bell_times(), (BellTimes{901}));
}

// ---------------------------------------------------------------------------
// Device faults, through the whole terminal: the report names the checkpoint
// of the read that failed.

enum class Variant { full_keypad, acknowledge_button };
enum class DeviceFault { at_end, failure };

struct FaultCase {
    std::string name;
    Variant variant;
    std::vector<std::string> reports;
    DeviceFault fault;
    std::string report_line;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DeviceFaults, ReportTheCodeAtTheReadsCheckpoint) {
    const FaultCase& c = GetParam();
    TerminalHarness t;
    if (c.variant == Variant::full_keypad) {
        t.host_line("SCR1");
        t.host_line("PROMPT");
    } else {
        t.host_line("SCR3");
        t.host("\x04", 10);
    }
    for (const std::string& report : c.reports) {
        t.touch(report);
    }
    if (c.fault == DeviceFault::at_end) {
        t.devices.device_end(TerminalHarness::after_start_up);
    } else {
        t.devices.device_failure(TerminalHarness::after_start_up);
    }
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.row_beginning("ERROR"), c.report_line);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Reads, DeviceFaults,
    ::testing::Values(
        FaultCase{"FullKeypadReleaseAtEnd", Variant::full_keypad, {}, DeviceFault::at_end,
                  "ERROR 62 AT LINE 205"},
        FaultCase{"FullKeypadTouchAtEnd", Variant::full_keypad, {"0"}, DeviceFault::at_end,
                  "ERROR 62 AT LINE 200"},
        FaultCase{"FullKeypadRestartAtEnd", Variant::full_keypad, {"0", "00035,007"},
                  DeviceFault::at_end, "ERROR 62 AT LINE 205"},
        FaultCase{"FullKeypadReleaseFails", Variant::full_keypad, {}, DeviceFault::failure,
                  "ERROR 57 AT LINE 205"},
        FaultCase{"FullKeypadTouchFails", Variant::full_keypad, {"0", "0"}, DeviceFault::failure,
                  "ERROR 57 AT LINE 200"},
        FaultCase{"AcknowledgeReleaseAtEnd", Variant::acknowledge_button, {}, DeviceFault::at_end,
                  "ERROR 62 AT LINE 205"},
        FaultCase{"AcknowledgeTouchAtEnd", Variant::acknowledge_button, {"0"},
                  DeviceFault::at_end, "ERROR 62 AT LINE 800"},
        FaultCase{"AcknowledgeTouchFails", Variant::acknowledge_button, {"0", "00005,007"},
                  DeviceFault::failure, "ERROR 57 AT LINE 800"}),
    [](const auto& param_info) { return param_info.param.name; });
// clang-format on

} // namespace
} // namespace tp::testing
