// The error trap and the ways the terminal stops: the report line and where
// it lands, the checkpoint it names, the stop notice, internal faults, the
// break key, a redirected console and a terminate request. After every stop
// all channels are closed. The checkpoint table and the break key's
// conversations are scenario files (scenarios/checkpoints.scenario,
// scenarios/break.scenario).

#include "tests/touchpanel/terminal_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Lines = std::vector<std::string>;
using Script = std::function<void(TerminalHarness&)>;

// The touch report for a lifted finger. The release waits of the keypad and the acknowledge button
// end on it, so scripts put it before the touch that is meant to count.
constexpr std::string_view released = "0";
// The keypad compares characters 3 to 5 and 7 to 9 as text and passes over the letters around
// them. Here "010" is the upper bound of the first column (003 to 010) and "006" lies in the first
// row (005 to 009), which gives key 1.
constexpr std::string_view key_1 = "XX010Y006";
// "030" lies within 029 to 042 and "021" within 020 to 022, the cell that the acknowledge button
// accepts.
constexpr std::string_view acknowledge = "XX030Y021";
constexpr std::string_view key_prompt = "Hit any key to return to system";

// The line number is fixed at 800 whatever checkpoint the report named, so one pattern serves
// every stop that follows a complete report line. The address is matched by form alone: two groups
// of four upper-case hex digits.
const std::regex no_resume_notice(
    R"(No RESUME in line 800 of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4})");

// Builds the pattern for a stop that names its own message and checkpoint. The message goes into
// the expression unescaped, so it must hold no characters with a special meaning there.
std::regex notice_at(std::string_view message, Checkpoint at) {
    return std::regex(std::string(message) + " in line " + std::to_string(at) +
                      " of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4}");
}

// Checks the three channels separately, because a stop during start-up finds some of them open and
// others not yet opened.
bool all_channels_closed(const TerminalHarness& t) {
    return !t.devices.port_open(host_port) && !t.devices.port_open(auxiliary_port) &&
           !t.devices.device_is_open();
}

// The first row that contains `text`; 0 when none does.
int row_with(const TerminalHarness& t, std::string_view text) {
    // Rows count from 1, which leaves 0 free to mean "not found". The search is case-sensitive and
    // takes the text anywhere in the row.
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        if (t.row(row).find(text) != std::string::npos) {
            return row;
        }
    }
    return 0;
}

// The stop after a report line on `report_row`: an empty row, the "No
// RESUME" notice, an empty row, the key prompt, one key wait, nothing of it
// sent to the host, every channel closed.
void expect_stop_after_report(const TerminalHarness& t, int report_row) {
    EXPECT_TRUE(t.stopped);
    // The offsets count from the row of the report line. For a report on row 1, row 2 is empty,
    // row 3 holds the notice, row 4 is empty, row 5 holds the prompt and the cursor ends at row 6,
    // column 1. The caller must choose a report row with five rows left below it.
    EXPECT_EQ(t.row_trimmed(report_row + 1), "");
    EXPECT_TRUE(std::regex_match(t.row_trimmed(report_row + 2), no_resume_notice))
        << t.row(report_row + 2);
    EXPECT_EQ(t.row_trimmed(report_row + 3), "");
    EXPECT_EQ(t.row_trimmed(report_row + 4), key_prompt);
    EXPECT_EQ(t.cursor(), (CursorPosition{report_row + 5, 1}));
    EXPECT_EQ(t.devices.key_waits(), 1);
    // The report belongs on the console alone. Text relayed or sent earlier may be in the host's
    // view, so the check looks for the report word instead of asking for an empty line.
    EXPECT_EQ(t.to_host().find("ERROR"), std::string::npos);
    EXPECT_TRUE(all_channels_closed(t));
}

// A pop-up utility stand-in that acts only for one screen.
void on_screen(TerminalHarness& t, std::string screen,
               std::function<SpawnOutcome(ConsoleModel&)> action) {
    // The utility's command is the last argument, for example "POP SCR4" behind the interpreter
    // and its switch, so comparing that one element picks the screen. Other screens report a
    // normal start and leave the console alone. The assignment replaces an earlier hook, so one
    // harness can script one screen this way.
    t.devices.on_command = [screen = "POP " + std::move(screen), action = std::move(action)](
                               const std::vector<std::string>& argv, ConsoleModel& console) {
        return argv.back() == screen ? action(console) : SpawnOutcome::started;
    };
}

void place_cursor_for(TerminalHarness& t, std::string screen, CursorPosition at) {
    // Leaves the cursor where the utility would have left it, which decides the row on which the
    // terminal's next output lands.
    on_screen(t, std::move(screen), [at](ConsoleModel& console) {
        console.set_cursor(at);
        return SpawnOutcome::started;
    });
}

// --- Start-up ---------------------------------------------------------------

TEST(ErrorReport, MissingPointingDeviceGivesTheFullReportAndOneKeyWait) {
    TerminalHarness t;
    t.devices.set_device_open_fault(fault_code::file_not_found);
    t.run();
    // These 20 characters include the blank printed behind the line number. The trimmed comparison
    // after it shows that nothing else stands in the row.
    EXPECT_EQ(t.row(1).substr(0, 20), "ERROR 53 AT LINE 20 ");
    EXPECT_EQ(t.row_trimmed(1), "ERROR 53 AT LINE 20");
    expect_stop_after_report(t, 1);
    // The pointing device is the first channel to be opened. Its failed opening leaves no "open"
    // entry, and neither serial port may be tried after it.
    for (const std::string& line : t.devices.log()) {
        EXPECT_FALSE(line.starts_with("open")) << line;
    }
}

TEST(ErrorReport, MissingSerialPortsAreReportedAtTheirOpeningStep) {
    struct Case {
        int missing_port;
        std::string report;
        Lines log;
    };
    const std::vector<Case> cases = {
        {auxiliary_port, "ERROR 68 AT LINE 21", {"open device POINT", "close device", "key wait"}},
        {host_port,
         "ERROR 68 AT LINE 22",
         {"open device POINT", "open 2", "close device", "close 2", "key wait"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        TerminalHarness t;
        t.devices.remove_port(c.missing_port);
        t.run();
        EXPECT_EQ(t.row_trimmed(1), c.report);
        expect_stop_after_report(t, 1);
        Lines log;
        for (const std::string& line : t.devices.log()) {
            // Console output is logged as "row " entries. They are dropped here so that the
            // comparison covers just the channels and the key wait.
            if (!line.starts_with("row ")) {
                log.push_back(line);
            }
        }
        EXPECT_EQ(log, c.log);
    }
}

TEST(ErrorReport, TheStopWaitsForAKeyAtMostTheTerminalsLimit) {
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "limited" : "for a key only");
        TerminalHarness t;
        if (limited) {
            t.terminal.limit_stop_wait(std::chrono::seconds(60));
        }
        t.devices.remove_port(host_port);
        t.run();
        expect_stop_after_report(t, 1);
        // The key wait is the last thing the stop does. A limit changes how long it may last,
        // while the rows and the prompt stay the same.
        EXPECT_EQ(t.devices.log().back(), limited ? "key wait 60 s" : "key wait");
    }
}

// --- Where the report line lands ----------------------------------------------

TEST(ErrorReport, ReportContinuesRowOneBehindARelayedMessage) {
    TerminalHarness t;
    // The relayed text is shown without a line end, so the cursor stays behind it at column 9. The
    // hang-up one tick later makes the next read fail there, and the report begins in that column.
    t.auxiliary("ABCDEFGH\r", 1);
    t.devices.hang_up(host_port, 2);
    t.run();
    EXPECT_EQ(t.row_trimmed(1), "ABCDEFGHERROR 57 AT LINE 303");
    expect_stop_after_report(t, 1);
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
}

TEST(ErrorReport, ReportItemsFollowTheRowRulesOneByOneAndKeepTheirTrailingBlank) {
    // "ERROR" fills columns 76 to 80; the code does not fit behind it and
    // starts the next row, which the utility had filled with dots.
    TerminalHarness t;
    on_screen(t, "SCR4", [](ConsoleModel& console) {
        for (int column = 1; column <= ConsoleModel::columns; ++column) {
            console.set_cell(11, column, '.');
        }
        console.set_cursor({10, 76});
        return SpawnOutcome::failed;
    });
    t.host_line("SCR4");
    t.run();
    EXPECT_EQ(t.row(10).substr(75), "ERROR");
    // Numbers are printed with a blank on both sides: " 5 " takes columns 1 to 3, "AT LINE" 4 to
    // 10 and " 402 " 11 to 15. The dot still standing in column 16 proves that the blank in column
    // 15 was really printed and that nothing went past it.
    EXPECT_EQ(t.row(11).substr(0, 16), " 5 AT LINE 402 .");
    expect_stop_after_report(t, 11);
}

TEST(ErrorReport, HostOverflowWhileTheKeypadWaitsIsReportedByTheNextHostRead) {
    TerminalHarness t;
    // Starting on row 5 puts the keypad's prompt there and the report on row 6, well apart from
    // each other.
    place_cursor_for(t, "SCR1", {5, 1});
    t.host("SCR1\rEnter\r", 1);
    t.touch(released, 1);
    // These characters arrive at tick 5, while the terminal is reading the pointing device and not
    // the host. The queue overflows at once, but the touch at tick 10 is still taken and its key
    // sent; the fault appears when the host line is read again.
    t.host(std::string(ReceiveQueue::capacity + 100, 'x'), 5);
    t.touch(key_1, 10);
    t.run();
    EXPECT_EQ(t.to_host(), "1\r");
    EXPECT_EQ(t.row_trimmed(5), "Enter");
    EXPECT_EQ(t.row_trimmed(6), "ERROR 69 AT LINE 303");
    expect_stop_after_report(t, 6);
}

// --- Which checkpoint the report names ---------------------------------------------
// The table of faults and their checkpoints is scenarios/checkpoints.scenario;
// the break key's conversations are scenarios/break.scenario.

TEST(CheckpointTrail, CallerCheckpointHoldsAgainAfterACallAndAFaultKeepsTheCallees) {
    MemoryDevices devices;
    ChannelLayer channels{devices.devices()};
    Checkpoint current = checkpoint::start_up;
    {
        // A routine object remembers the checkpoint that holds when it is built and puts it back
        // when its scope ends normally.
        Routine caller(current, channels);
        caller.step(checkpoint::loop_body);
        {
            Routine callee(current, channels);
            callee.step(checkpoint::reader);
            EXPECT_EQ(current, checkpoint::reader);
        }
        EXPECT_EQ(current, checkpoint::loop_body);
        try {
            // The same kind of scope, but left by an exception. The object must then leave the
            // checkpoint alone: if it restored the caller's, the report would name the calling
            // step instead of the one that failed.
            Routine callee(current, channels);
            callee.step(checkpoint::reader_removal);
            throw Fault(fault_code::device_io_error);
        } catch (const Fault&) {
        }
        EXPECT_EQ(current, checkpoint::reader_removal);
        // Every step boundary looks at the break key, after the step's
        // number is set.
        devices.press_break();
        // The macro catches the exception inside this scope, so the caller's object is afterwards
        // destroyed in the normal way and the start-up checkpoint comes back below.
        EXPECT_THROW(caller.step(checkpoint::host_poll), BreakKey);
        EXPECT_EQ(current, checkpoint::host_poll);
    }
    EXPECT_EQ(current, checkpoint::start_up);
}

// --- Faults inside the report and the stop -------------------------------------------

// The console fails from the moment the report line has begun, once or for
// good.
void fail_console_once_report_begins(TerminalHarness& t, bool for_good) {
    // The flag lives inside the stored function and keeps its value from one console update to the
    // next, which is what lets the "once" case fail a single time.
    t.devices.before_console_update = [&t, for_good, failed = false]() mutable {
        // Row 1 begins with "ERROR" after the first item of the report has been printed, so the
        // earliest update to fail is the one after it. The hook therefore needs a report that
        // starts at row 1, column 1.
        if (t.channels.console().row_text(1).starts_with("ERROR") && (for_good || !failed)) {
            failed = true;
            throw Fault(fault_code::illegal_function_call);
        }
    };
}

TEST(ErrorReport, FaultDuringTheReportLineGoesToTheStopWithItsOwnCode) {
    TerminalHarness t;
    t.devices.set_device_open_fault(fault_code::file_not_found);
    fail_console_once_report_begins(t, false);
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.row_trimmed(1), "ERROR");
    // The notice carries the second fault's text and the report's own checkpoint in place of "No
    // RESUME". It stands on row 2 with no empty row above it, because the report broke off in
    // mid-row and the notice's leading line end merely finished row 1.
    EXPECT_TRUE(std::regex_match(t.row_trimmed(2),
                                 notice_at("Illegal function call", checkpoint::error_report)))
        << t.row_trimmed(2);
    EXPECT_EQ(t.row_trimmed(4), key_prompt);
    EXPECT_EQ(t.devices.key_waits(), 1);
    EXPECT_FALSE(t.devices.device_is_open());
}

TEST(ErrorReport, ConsoleFailingThroughoutTheStopStillClosesEveryChannelAndReturns) {
    TerminalHarness t;
    t.devices.set_device_open_fault(0);
    // The fault comes from a host character that arrives with a line error, after start-up, so
    // that there are open channels for the stop to close.
    t.devices.arrive_with_line_error(host_port, 'x', 1);
    // From the second report item on, each console update throws, including those of the stop
    // itself. Nothing can be expected on the screen, so the checks below are limited to the return
    // and the closed channels.
    fail_console_once_report_begins(t, true);
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_FALSE(t.devices.port_open(host_port));
    EXPECT_FALSE(t.devices.port_open(auxiliary_port));
    EXPECT_FALSE(t.devices.device_is_open());
}

// --- Fault codes outside the table ------------------------------------------------

TEST(ErrorReport, CodeOutsideTheTableReachesTheReportAndTheNoticeStaysNoResume) {
    TerminalHarness t;
    // The hook throws from inside the utility call, so the fault passes through the same trap as
    // one raised by a device.
    on_screen(t, "SCR4", [](ConsoleModel&) -> SpawnOutcome { throw Fault(99); });
    t.host_line("SCR4");
    t.run();
    EXPECT_EQ(t.row_trimmed(1), "ERROR 99 AT LINE 402");
    expect_stop_after_report(t, 1);
}

TEST(ErrorReport, FaultMessagesAreTheSystemsOwnTexts) {
    // clang-format off
    const std::vector<std::pair<int, std::string_view>> messages = {
        {5, "Illegal function call"}, {7, "Out of memory"},
        {14, "Out of string space"},  {19, "No RESUME"},
        {53, "File not found"},       {57, "Device I/O error"},
        {62, "Input past end of file"}, {68, "Device unavailable"},
        {69, "Communication-buffer overflow"}, {70, "Permission denied"},
        {75, "Path/File access error"}, {76, "Path not found"},
        {0, "Unprintable error"},     {6, "Unprintable error"},     {99, "Unprintable error"},
        {256, "Unprintable error"},   {-1, "Unprintable error"},
    };
    // clang-format on
    for (const auto& [code, message] : messages) {
        // Codes without an entry fall back to one common text. 6 tests a gap between listed codes;
        // -1 and 256 test values outside the range of a byte.
        EXPECT_EQ(fault_message(code), message) << code;
    }
}

// --- Internal faults -------------------------------------------------------------

// Each "SCR3" conversation: the command, the end-of-text mark after a pause,
// a release and an acknowledge touch; then the command after the last one.
void nested_text_dialogs(TerminalHarness& t, int count, std::string_view last) {
    // The command and the mark take one tick each. With a count of 2 the commands come at ticks 1
    // and 3, the marks at 2 and 4, and the last command at 5. The touches may all be due at tick
    // 1, as they wait in order until a dialog reads them.
    std::uint64_t tick = 1;
    for (int level = 0; level < count; ++level) {
        t.host_line("SCR3", tick++);
        t.host("\x04", tick++);
        t.touch(released, 1);
        t.touch(acknowledge, 1);
    }
    t.host_line(last, tick);
}

TEST(ErrorReport, NestingPastTheLimitStopsWithOutOfStackSpaceAndNoReportLine) {
    TerminalHarness t;
    // Each conversation holds one dispatcher call open while the next command is handled. With a
    // limit of 5, five "SCR3" commands would be accepted and the sixth call refused, so "SCR4" is
    // not shown and the last screen stays "SCR3".
    nested_text_dialogs(t, Terminal::nesting_limit, "SCR4");
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(row_with(t, "ERROR"), 0);
    // The last acknowledge touch left the cursor on row 2.
    EXPECT_EQ(t.row_trimmed(2), "");
    EXPECT_TRUE(
        std::regex_match(t.row_trimmed(3), notice_at("Out of stack space", checkpoint::dispatcher)))
        << t.row(3);
    EXPECT_EQ(t.row_trimmed(4), "");
    EXPECT_EQ(t.row_trimmed(5), key_prompt);
    EXPECT_EQ(t.devices.key_waits(), 1);
    EXPECT_TRUE(all_channels_closed(t));
    EXPECT_EQ(t.screens().back(), "SCR3");
}

TEST(ErrorReport, NestingUpToTheLimitCompletesAtTheInnermostLevel) {
    TerminalHarness t;
    // One conversation fewer makes the closing command the last dispatcher call that the limit
    // still allows.
    nested_text_dialogs(t, Terminal::nesting_limit - 1, "SCR4");
    t.run();
    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.screens().back(), "SCR4");
    EXPECT_EQ(row_with(t, "Out of stack space"), 0);
}

TEST(ErrorReport, InternalFaultsStopWithTheirNoticeAlone) {
    struct Case {
        InternalFaultKind kind;
        std::string message;
        // True for the two kinds whose notice names a line and address and is followed by the key
        // prompt. The other two print the bare message and end without waiting.
        bool with_location_and_key_wait;
    };
    const std::vector<Case> cases = {
        {InternalFaultKind::out_of_stack_space, "Out of stack space", true},
        {InternalFaultKind::string_space_corrupt, "String space corrupt", true},
        {InternalFaultKind::memory_arena_error, "DOS memory-arena error", false},
        {InternalFaultKind::far_heap_corrupt, "Far heap corrupt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TerminalHarness t;
        on_screen(t, "SCR4",
                  [kind = c.kind](ConsoleModel&) -> SpawnOutcome { throw InternalFault(kind); });
        t.host_line("SCR4");
        t.run();
        EXPECT_TRUE(t.stopped);
        // The search is case-sensitive, so the lower-case "error" in "DOS memory-arena error" does
        // not count as a report line.
        EXPECT_EQ(row_with(t, "ERROR"), 0);
        // The cursor stood in column 1: the notice begins below an empty row.
        EXPECT_EQ(t.row_trimmed(1), "");
        if (c.with_location_and_key_wait) {
            EXPECT_TRUE(
                std::regex_match(t.row_trimmed(2), notice_at(c.message, checkpoint::other_screens)))
                << t.row(2);
            EXPECT_EQ(t.row_trimmed(4), key_prompt);
            EXPECT_EQ(t.devices.key_waits(), 1);
        } else {
            EXPECT_EQ(t.row_trimmed(2), c.message);
            EXPECT_EQ(row_with(t, key_prompt), 0);
            EXPECT_EQ(t.devices.key_waits(), 0);
        }
        EXPECT_TRUE(all_channels_closed(t));
    }
}

// --- Redirected console ------------------------------------------------------------

TEST(ErrorReport, RedirectedConsoleStopsWithoutKeyPromptOrWait) {
    // One case for each way into the stop: an ordinary fault, an internal fault and the break key.
    // With a redirected console nobody may be there to press a key, so none of them may wait for
    // one.
    const std::vector<std::pair<const char*, Script>> cases = {
        {"fault",
         [](TerminalHarness& t) { t.devices.set_device_open_fault(fault_code::file_not_found); }},
        {"internal fault",
         [](TerminalHarness& t) {
             on_screen(t, "SCR4", [](ConsoleModel&) -> SpawnOutcome {
                 throw InternalFault(InternalFaultKind::out_of_stack_space);
             });
             t.host_line("SCR4");
         }},
        {"break", [](TerminalHarness& t) { t.devices.press_break(2); }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        TerminalHarness t;
        t.devices.set_redirected(true);
        setup(t);
        t.run();
        EXPECT_TRUE(t.stopped);
        EXPECT_EQ(row_with(t, key_prompt), 0);
        EXPECT_EQ(t.devices.key_waits(), 0);
        EXPECT_TRUE(all_channels_closed(t));
    }
}

TEST(ErrorReport, RedirectedConsoleStillShowsTheReportAndNotice) {
    TerminalHarness t;
    t.devices.set_redirected(true);
    t.devices.set_device_open_fault(fault_code::file_not_found);
    t.run();
    EXPECT_EQ(t.row_trimmed(1), "ERROR 53 AT LINE 20");
    EXPECT_TRUE(std::regex_match(t.row_trimmed(3), no_resume_notice)) << t.row(3);
    // The stop ends with the notice's own line end on row 3. With the prompt, the cursor would
    // have come to rest on row 6.
    EXPECT_EQ(t.cursor(), (CursorPosition{4, 1}));
}

// --- Terminate request ------------------------------------------------------------

TEST(ErrorReport, TerminateRequestInEachWaitClosesTheChannelsAndReturnsAtOnce) {
    // Each script brings the terminal into a different wait and then makes the request at a later
    // tick, so that it arrives during that wait and not before it.
    const std::vector<std::pair<const char*, Script>> cases = {
        {"idle poll", [](TerminalHarness& t) { t.devices.request_terminate(2); }},
        {"reader after a relay",
         [](TerminalHarness& t) {
             t.auxiliary("ABCDEFGH\r", 1);
             t.devices.request_terminate(2);
         }},
        {"auxiliary line waiting for its carriage return",
         [](TerminalHarness& t) {
             // Without its carriage return the line stays incomplete, and the reader is still
             // collecting it when the request comes.
             t.auxiliary("ABCD", 1);
             t.devices.request_terminate(2);
         }},
        {"keypad release wait",
         [](TerminalHarness& t) {
             t.host("SCR1\rEnter\r", 1);
             t.devices.request_terminate(2);
         }},
        {"keypad touch read",
         [](TerminalHarness& t) {
             t.host("SCR1\rEnter\r", 1);
             t.touch(released, 1);
             t.devices.request_terminate(2);
         }},
        {"text pass-through",
         [](TerminalHarness& t) {
             t.host_line("SCR3", 1);
             t.devices.request_terminate(2);
         }},
        {"acknowledge touch read",
         [](TerminalHarness& t) {
             t.host_line("SCR3", 1);
             t.host("\x04", 2);
             t.touch(released, 1);
             // Tick 3 rather than 2, because the end-of-text mark arrives at tick 2 and must be
             // handled before the acknowledge read begins.
             t.devices.request_terminate(3);
         }},
        {"screen shown by the utility",
         [](TerminalHarness& t) {
             // The command starts at tick 1 and lasts 10 ticks, so the request at tick 5 finds it
             // still running.
             t.devices.command_duration = 10;
             t.host_line("SCR4", 1);
             t.devices.request_terminate(5);
         }},
    };
    for (const auto& [name, setup] : cases) {
        SCOPED_TRACE(name);
        TerminalHarness t;
        setup(t);
        t.run();
        EXPECT_TRUE(t.stopped);
        // Unlike a fault or the break key, a terminate request leaves no report, break text or
        // prompt on the screen and does not wait for a key, while the channels are closed just the
        // same.
        EXPECT_EQ(t.devices.key_waits(), 0);
        EXPECT_TRUE(all_channels_closed(t));
        EXPECT_EQ(row_with(t, "ERROR"), 0);
        EXPECT_EQ(row_with(t, "*Break*"), 0);
        EXPECT_EQ(row_with(t, key_prompt), 0);
    }
}

} // namespace
} // namespace tp::testing
