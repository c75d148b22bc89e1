// The error trap and the ways the terminal stops: the report line and where
// it lands, the checkpoint it names, the stop notice, internal faults, the
// break key, a redirected console and a terminate request. After every stop
// all channels are closed.

#include "terminal_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Lines = std::vector<std::string>;
using Script = std::function<void(TerminalHarness&)>;

constexpr std::string_view released = "0";
constexpr std::string_view key_1 = "XX010Y006";
constexpr std::string_view acknowledge = "XX030Y021";
constexpr std::string_view key_prompt = "Hit any key to return to system";

const std::regex no_resume_notice(
    R"(No RESUME in line 800 of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4})");

std::regex notice_at(std::string_view message, Checkpoint at) {
    return std::regex(std::string(message) + " in line " + std::to_string(at) +
                      " of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4}");
}

bool all_channels_closed(const TerminalHarness& t) {
    return !t.devices.port_open(host_port) && !t.devices.port_open(auxiliary_port) && !t.devices.device_is_open();
}

// The first row that contains `text`; 0 when none does.
int row_with(const TerminalHarness& t, std::string_view text) {
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        if (t.row(row).find(text) != std::string::npos) {
            return row;
        }
    }
    return 0;
}

// The report line as shown: its row from "ERROR" on, trailing blanks dropped.
std::string report_line(const TerminalHarness& t) {
    const int row = row_with(t, "ERROR");
    if (row == 0) {
        return "";
    }
    const std::string text = t.row_trimmed(row);
    return text.substr(text.find("ERROR"));
}

// The stop after a report line on `report_row`: an empty row, the "No
// RESUME" notice, an empty row, the key prompt, one key wait, nothing of it
// sent to the host, every channel closed.
void expect_stop_after_report(const TerminalHarness& t, int report_row) {
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.row_trimmed(report_row + 1), "");
    EXPECT_TRUE(std::regex_match(t.row_trimmed(report_row + 2), no_resume_notice)) << t.row(report_row + 2);
    EXPECT_EQ(t.row_trimmed(report_row + 3), "");
    EXPECT_EQ(t.row_trimmed(report_row + 4), key_prompt);
    EXPECT_EQ(t.cursor(), (CursorPosition{report_row + 5, 1}));
    EXPECT_EQ(t.devices.key_waits(), 1);
    EXPECT_EQ(t.to_host().find("ERROR"), std::string::npos);
    EXPECT_TRUE(all_channels_closed(t));
}

// A pop-up utility stand-in that acts only for one screen.
void on_screen(TerminalHarness& t, std::string screen,
               std::function<SpawnOutcome(ConsoleModel&)> action) {
    t.devices.on_command = [screen = "POP " + std::move(screen), action = std::move(action)](
                               const std::vector<std::string>& argv, ConsoleModel& console) {
        return argv.back() == screen ? action(console) : SpawnOutcome::started;
    };
}

void fail_screen(TerminalHarness& t, std::string screen, SpawnOutcome outcome = SpawnOutcome::failed) {
    on_screen(t, std::move(screen), [outcome](ConsoleModel&) { return outcome; });
}

void place_cursor_for(TerminalHarness& t, std::string screen, CursorPosition at) {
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
    EXPECT_EQ(t.row(1).substr(0, 20), "ERROR 53 AT LINE 20 ");
    EXPECT_EQ(t.row_trimmed(1), "ERROR 53 AT LINE 20");
    expect_stop_after_report(t, 1);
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
        {host_port, "ERROR 68 AT LINE 22", {"open device POINT", "open 2", "close device", "close 2", "key wait"}},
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
            if (!line.starts_with("row ")) {
                log.push_back(line);
            }
        }
        EXPECT_EQ(log, c.log);
    }
}

// --- Where the report line lands ----------------------------------------------

TEST(ErrorReport, ReportContinuesRowOneBehindARelayedMessage) {
    TerminalHarness t;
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
    EXPECT_EQ(t.row(11).substr(0, 16), " 5 AT LINE 402 .");
    expect_stop_after_report(t, 11);
}

TEST(ErrorReport, HostOverflowWhileTheKeypadWaitsIsReportedByTheNextHostRead) {
    TerminalHarness t;
    place_cursor_for(t, "SCR1", {5, 1});
    t.host("SCR1\rEnter\r", 1);
    t.touch(released, 1);
    t.host(std::string(ReceiveQueue::capacity + 100, 'x'), 5);
    t.touch(key_1, 10);
    t.run();
    EXPECT_EQ(t.to_host(), "1\r");
    EXPECT_EQ(t.row_trimmed(5), "Enter");
    EXPECT_EQ(t.row_trimmed(6), "ERROR 69 AT LINE 303");
    expect_stop_after_report(t, 6);
}

// --- Which checkpoint the report names ---------------------------------------------

struct CheckpointCase {
    const char* name;
    Script setup;
    std::string report;
};

TEST(ErrorReport, FaultReportsTheCheckpointOfTheStepWhereItArose) {
    const std::vector<CheckpointCase> cases = {
        {"host line in the idle poll", [](TerminalHarness& t) { t.devices.arrive_with_line_error(host_port, 'x', 1); },
         "ERROR 57 AT LINE 101"},
        {"auxiliary line", [](TerminalHarness& t) { t.devices.arrive_with_line_error(auxiliary_port, 'x', 1); },
         "ERROR 57 AT LINE 100"},
        // A port that goes away while the terminal idles is read at once and
        // reported at the step of that port, even while the other one talks.
        {"auxiliary port unplugged while idle",
         [](TerminalHarness& t) {
             t.devices.hang_up(auxiliary_port, 5);
             t.host_line("SCR4", 50);
         },
         "ERROR 57 AT LINE 100"},
        {"host port unplugged while idle", [](TerminalHarness& t) { t.devices.hang_up(host_port, 5); },
         "ERROR 57 AT LINE 101"},
        {"auxiliary port unplugged after an idle pass served the host",
         [](TerminalHarness& t) {
             t.host_line("SCR0", 1);
             t.devices.hang_up(auxiliary_port, 5);
         },
         "ERROR 57 AT LINE 100"},
        // The mark is looked at when a read begins, so it is set before the
        // reader's read.
        {"reader called after a relay",
         [](TerminalHarness& t) {
             t.auxiliary("ABCDEFGH\r", 1);
             t.devices.arrive_with_line_error(host_port, 'x', 1);
         },
         "ERROR 57 AT LINE 303"},
        {"the loop's own read after a dispatch and a reader have returned",
         [](TerminalHarness& t) {
             t.host_line("SCR5", 1);
             t.host_line("SCR4", 2);
             t.devices.arrive_with_line_error(auxiliary_port, 'x', 3);
         },
         "ERROR 57 AT LINE 100"},
        {"screen SCR0", [](TerminalHarness& t) {
             fail_screen(t, "SCR0");
             t.host_line("SCR0");
         },
         "ERROR 5 AT LINE 401"},
        {"screen SCR2", [](TerminalHarness& t) {
             fail_screen(t, "SCR2");
             t.host_line("SCR2");
         },
         "ERROR 5 AT LINE 401"},
        {"screen SCR3", [](TerminalHarness& t) {
             fail_screen(t, "SCR3");
             t.host_line("SCR3");
         },
         "ERROR 5 AT LINE 401"},
        {"screen SCR4", [](TerminalHarness& t) {
             fail_screen(t, "SCR4");
             t.host_line("SCR4");
         },
         "ERROR 5 AT LINE 402"},
        {"screen SCR27", [](TerminalHarness& t) {
             fail_screen(t, "SCR27");
             t.host_line("SCR27");
         },
         "ERROR 5 AT LINE 402"},
        {"screen SCR5 without memory",
         [](TerminalHarness& t) {
             fail_screen(t, "SCR5", SpawnOutcome::no_memory);
             t.host_line("SCR5");
         },
         "ERROR 7 AT LINE 402"},
        {"screen SCR1 after the prompt's reader has returned",
         [](TerminalHarness& t) {
             fail_screen(t, "SCR1");
             t.host("SCR1\rEnter\r");
         }, "ERROR 5 AT LINE 400"},
        {"keypad touch read",
         [](TerminalHarness& t) {
             t.host("SCR1\rEnter\r", 1);
             t.touch(released, 1);
             t.devices.device_failure(5);
         },
         "ERROR 57 AT LINE 200"},
        {"keypad release wait",
         [](TerminalHarness& t) {
             t.host("SCR1\rEnter\r", 1);
             t.devices.device_end(5);
         },
         "ERROR 62 AT LINE 205"},
        {"reader after the keypad has returned",
         [](TerminalHarness& t) {
             t.host("SCR1\rEnter\r", 1);
             t.touch(released, 1);
             t.touch(key_1, 1);
             t.devices.hang_up(host_port, 5);
         },
         "ERROR 57 AT LINE 303"},
        {"text pass-through waiting for text",
         [](TerminalHarness& t) {
             t.host_line("SCR3", 1);
             t.devices.hang_up(host_port, 2);
         },
         "ERROR 57 AT LINE 401"},
        {"acknowledge touch read",
         [](TerminalHarness& t) {
             t.host_line("SCR3", 1);
             t.host("\x04", 2);
             t.touch(released, 1);
             t.devices.device_failure(5);
         },
         "ERROR 57 AT LINE 800"},
        {"text dialog's reader after the acknowledge button has returned",
         [](TerminalHarness& t) {
             t.host_line("SCR3", 1);
             t.host("\x04", 2);
             t.touch(released, 1);
             t.touch(acknowledge, 1);
             t.devices.hang_up(host_port, 5);
         },
         "ERROR 57 AT LINE 303"},
    };
    for (const CheckpointCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness t;
        c.setup(t);
        t.run();
        EXPECT_EQ(report_line(t), c.report);
        EXPECT_TRUE(t.stopped);
        EXPECT_EQ(t.devices.key_waits(), 1);
        EXPECT_TRUE(all_channels_closed(t));
    }
}

TEST(CheckpointTrail, CallerCheckpointHoldsAgainAfterACallAndAFaultKeepsTheCallees) {
    MemoryDevices devices;
    ChannelLayer channels{devices};
    Checkpoint current = checkpoint::start_up;
    {
        Routine caller(current, channels);
        caller.step(checkpoint::loop_body);
        {
            Routine callee(current, channels);
            callee.step(checkpoint::reader);
            EXPECT_EQ(current, checkpoint::reader);
        }
        EXPECT_EQ(current, checkpoint::loop_body);
        try {
            Routine callee(current, channels);
            callee.step(checkpoint::reader_removal);
            throw Fault(fault_code::device_io_error);
        } catch (const Fault&) {
        }
        EXPECT_EQ(current, checkpoint::reader_removal);
        // Every step boundary looks at the break key, after the step's
        // number is set.
        devices.press_break();
        EXPECT_THROW(caller.step(checkpoint::host_poll), BreakKey);
        EXPECT_EQ(current, checkpoint::host_poll);
    }
    EXPECT_EQ(current, checkpoint::start_up);
}

// --- Faults inside the report and the stop -------------------------------------------

// The console fails from the moment the report line has begun, once or for
// good.
void fail_console_once_report_begins(TerminalHarness& t, bool for_good) {
    t.devices.before_console_update = [&t, for_good, failed = false]() mutable {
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
    EXPECT_TRUE(std::regex_match(t.row_trimmed(2), notice_at("Illegal function call", checkpoint::error_report)))
        << t.row_trimmed(2);
    EXPECT_EQ(t.row_trimmed(4), key_prompt);
    EXPECT_EQ(t.devices.key_waits(), 1);
    EXPECT_FALSE(t.devices.device_is_open());
}

TEST(ErrorReport, ConsoleFailingThroughoutTheStopStillClosesEveryChannelAndReturns) {
    TerminalHarness t;
    t.devices.set_device_open_fault(0);
    t.devices.arrive_with_line_error(host_port, 'x', 1);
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
    on_screen(t, "SCR4", [](ConsoleModel&) -> SpawnOutcome { throw Fault(99); });
    t.host_line("SCR4");
    t.run();
    EXPECT_EQ(t.row_trimmed(1), "ERROR 99 AT LINE 402");
    expect_stop_after_report(t, 1);
}

TEST(ErrorReport, FaultMessagesAreTheSystemsOwnTexts) {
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
    for (const auto& [code, message] : messages) {
        EXPECT_EQ(fault_message(code), message) << code;
    }
}

// --- Internal faults -------------------------------------------------------------

// Each "SCR3" conversation: the command, the end-of-text mark after a pause,
// a release and an acknowledge touch; then the command after the last one.
void nested_text_dialogs(TerminalHarness& t, int count, std::string_view last) {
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
    nested_text_dialogs(t, Terminal::nesting_limit, "SCR4");
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(row_with(t, "ERROR"), 0);
    // The last acknowledge touch left the cursor on row 2.
    EXPECT_EQ(t.row_trimmed(2), "");
    EXPECT_TRUE(std::regex_match(t.row_trimmed(3), notice_at("Out of stack space", checkpoint::dispatcher)))
        << t.row(3);
    EXPECT_EQ(t.row_trimmed(4), "");
    EXPECT_EQ(t.row_trimmed(5), key_prompt);
    EXPECT_EQ(t.devices.key_waits(), 1);
    EXPECT_TRUE(all_channels_closed(t));
    EXPECT_EQ(t.screens().back(), "SCR3");
}

TEST(ErrorReport, NestingUpToTheLimitCompletesAtTheInnermostLevel) {
    TerminalHarness t;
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
        on_screen(t, "SCR4", [kind = c.kind](ConsoleModel&) -> SpawnOutcome { throw InternalFault(kind); });
        t.host_line("SCR4");
        t.run();
        EXPECT_TRUE(t.stopped);
        EXPECT_EQ(row_with(t, "ERROR"), 0);
        // The cursor stood in column 1: the notice begins below an empty row.
        EXPECT_EQ(t.row_trimmed(1), "");
        if (c.with_location_and_key_wait) {
            EXPECT_TRUE(std::regex_match(t.row_trimmed(2), notice_at(c.message, checkpoint::other_screens)))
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

// --- The break key ----------------------------------------------------------------

struct BreakCase {
    const char* name;
    Script setup;
    std::vector<std::pair<int, std::string>> rows;
};

TEST(ErrorReport, BreakPrintsAtTheCursorAndPromptsOnTheNextRow) {
    const std::vector<BreakCase> cases = {
        {"idle poll", [](TerminalHarness& t) { t.devices.press_break(2); },
         {{1, "*Break*"}, {2, std::string(key_prompt)}}},
        {"reader after a relay",
         [](TerminalHarness& t) {
             t.auxiliary("ABCDEFGH\r", 1);
             t.devices.press_break(2);
         },
         {{1, "ABCDEFGH*Break*"}, {2, std::string(key_prompt)}}},
        {"step 14 reader",
         [](TerminalHarness& t) {
             t.host_line("SCR5", 1);
             t.devices.press_break(2);
         },
         {{1, "*Break*"}, {2, std::string(key_prompt)}}},
        {"text pass-through",
         [](TerminalHarness& t) {
             t.host_line("SCR3", 1);
             t.devices.press_break(2);
         },
         {{1, "*Break*"}, {2, std::string(key_prompt)}}},
        // Pressed while the utility runs: taken at the next step boundary,
        // where the utility left the cursor; only the row's end moves it.
        {"step boundary after a screen",
         [](TerminalHarness& t) {
             place_cursor_for(t, "SCR4", {10, 78});
             t.devices.command_duration = 10;
             t.host_line("SCR4", 1);
             t.devices.press_break(5);
         },
         {{10, std::string(77, ' ') + "*Br"}, {11, "eak*"}, {12, std::string(key_prompt)}}},
    };
    for (const BreakCase& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalHarness t;
        c.setup(t);
        t.run();
        EXPECT_TRUE(t.stopped);
        for (const auto& [row, text] : c.rows) {
            EXPECT_EQ(t.row_trimmed(row), text) << "row " << row;
        }
        EXPECT_EQ(row_with(t, "ERROR"), 0);
        EXPECT_EQ(t.devices.key_waits(), 1);
        EXPECT_TRUE(all_channels_closed(t));
    }
}

TEST(ErrorReport, BreakWhileWaitingForATouchWaitsForTheNextReport) {
    for (const bool report_follows : {false, true}) {
        SCOPED_TRACE(report_follows ? "a report follows" : "no report follows");
        TerminalHarness t;
        place_cursor_for(t, "SCR1", {5, 1});
        t.host("SCR1\rEnter\r", 1);
        t.touch(released, 1);
        t.devices.press_break(5);
        if (report_follows) {
            t.touch(key_1, 10);
        }
        t.run();
        // Without a report the device read is still waiting when the script
        // runs out.
        EXPECT_EQ(t.stopped, report_follows);
        EXPECT_EQ(t.row_trimmed(6), report_follows ? "*Break*" : "");
        // The key is never sent: the break is taken at the step boundary
        // right after the read.
        EXPECT_EQ(t.to_host(), "");
        if (report_follows) {
            EXPECT_EQ(t.row_trimmed(7), key_prompt);
            EXPECT_TRUE(all_channels_closed(t));
        }
    }
}

TEST(ErrorReport, BreakPressedBeforeAFaultIsTakenBeforeTheReportLine) {
    // The break waits behind the touch read, which then fails: the report
    // looks at the break key first, as every step does.
    TerminalHarness t;
    place_cursor_for(t, "SCR1", {5, 1});
    t.host("SCR1\rEnter\r", 1);
    t.touch(released, 1);
    t.devices.press_break(5);
    t.devices.device_failure(10);
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(row_with(t, "ERROR"), 0);
    EXPECT_EQ(t.row_trimmed(6), "*Break*");
    EXPECT_EQ(t.row_trimmed(7), key_prompt);
    EXPECT_EQ(t.devices.key_waits(), 1);
    EXPECT_TRUE(all_channels_closed(t));
}

// --- Redirected console ------------------------------------------------------------

TEST(ErrorReport, RedirectedConsoleStopsWithoutKeyPromptOrWait) {
    const std::vector<std::pair<const char*, Script>> cases = {
        {"fault", [](TerminalHarness& t) { t.devices.set_device_open_fault(fault_code::file_not_found); }},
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
    EXPECT_EQ(t.cursor(), (CursorPosition{4, 1}));
}

// --- Terminate request ------------------------------------------------------------

TEST(ErrorReport, TerminateRequestInEachWaitClosesTheChannelsAndReturnsAtOnce) {
    const std::vector<std::pair<const char*, Script>> cases = {
        {"idle poll", [](TerminalHarness& t) { t.devices.request_terminate(2); }},
        {"reader after a relay",
         [](TerminalHarness& t) {
             t.auxiliary("ABCDEFGH\r", 1);
             t.devices.request_terminate(2);
         }},
        {"auxiliary line waiting for its carriage return",
         [](TerminalHarness& t) {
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
             t.devices.request_terminate(3);
         }},
        {"screen shown by the utility",
         [](TerminalHarness& t) {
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
        EXPECT_EQ(t.devices.key_waits(), 0);
        EXPECT_TRUE(all_channels_closed(t));
        EXPECT_EQ(row_with(t, "ERROR"), 0);
        EXPECT_EQ(row_with(t, "*Break*"), 0);
        EXPECT_EQ(row_with(t, key_prompt), 0);
    }
}

} // namespace
} // namespace tp::testing
