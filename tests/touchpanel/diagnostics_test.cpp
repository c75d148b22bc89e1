// What the terminal tells its diagnostics: each fault as its report line and
// what it means, each stop, with their priorities; and nothing of it on the
// console, which shows exactly the report and the notice.

#include "tests/touchpanel/terminal_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Lines = std::vector<std::string>;

using Fields = MemoryDevices::FaultFields;

// One way for the terminal to stop, with everything it must report. The script sets up the devices
// before the run, and both lists are compared whole, so an extra or reordered line fails as well.
struct NoteCase {
    const char* name;
    std::function<void(TerminalHarness&)> script;
    Lines diagnostics;
    // The fault's fields: its code, checkpoint and serial port (0: none).
    std::vector<Fields> faults;
};

void PrintTo(const NoteCase& c, std::ostream* out) {
    *out << c.name;
}

// The digit in front is the priority. A reported fault is followed by this line, so those cases
// expect two lines. It must be defined above the table, which copies it while the file's globals
// are initialised in order.
const std::string no_resume = "3 stopped: No RESUME in line 800 of module touchpanel";

// clang-format off
const NoteCase note_cases[] = {
    {"MissingPortHasTheFaultsMessage", [](TerminalHarness& t) { t.devices.remove_port(auxiliary_port); },
     {"3 ERROR 68 AT LINE 21: Device unavailable", no_resume}, {{68, 21, auxiliary_port}}},
    {"HostHangUpNamesThePort", [](TerminalHarness& t) { t.devices.hang_up(host_port, 5); },
     {"3 ERROR 57 AT LINE 101: host port COM1 hung up or failed: an unplugged adapter or a closed line",
      no_resume}, {{57, 101, host_port}}},
    {"LineErrorNamesThePort", [](TerminalHarness& t) { t.devices.arrive_with_line_error(auxiliary_port, 'A', 5); },
     {"3 ERROR 57 AT LINE 100: auxiliary port COM2 received a byte with a framing or parity error, a break "
      "or an overrun: check the speed (9600 bit/s, 8N1) and the wiring",
      no_resume}, {{57, 100, auxiliary_port}}},
    {"OverflowNamesThePort", [](TerminalHarness& t) { t.host(std::string(600, 'x')); },
     {"3 ERROR 69 AT LINE 101: host port COM1 lost received bytes: its receive queue of 512 bytes was full",
      no_resume}, {{69, 101, host_port}}},
    {"PointAtItsEnd",
     [](TerminalHarness& t) {
         // The prompt leaves a keypad request behind, so the terminal is reading POINT when the
         // device ends at time 5. POINT is no serial port, hence the 0 in the fault's fields.
         t.host_line("SCR1");
         t.host_line("PROMPT");
         t.devices.device_end(5);
     },
     {"3 ERROR 62 AT LINE 205: POINT POINT is at its end: its writer closed it, or the file has no more",
      no_resume}, {{62, 205, 0}}},
    {"InterpreterMissing",
     [](TerminalHarness& t) {
         t.devices.set_comspec("/no/shell");
         // The hook stands in for the start of the command, so no process is made; the path set
         // above matters only for the message that names it.
         t.devices.on_command = [](const std::vector<std::string>&, ConsoleModel&) { return SpawnOutcome::failed; };
         t.host_line("SCR4");
     },
     {"3 ERROR 5 AT LINE 402: the interpreter /no/shell could not be started for \"POP SCR4\" (is COMSPEC "
      "right?)",
      no_resume}, {{5, 402, 0}}},
    {"InternalFaultIsAStopAlone",
     [](TerminalHarness& t) {
         // The return type has to be spelled out: a body that only throws would be deduced as
         // void, which does not fit the hook. The exception leaves from inside the command call
         // and gives one stop line, with no ERROR line and no recorded fault.
         t.devices.on_command = [](const std::vector<std::string>&, ConsoleModel&) -> SpawnOutcome {
             throw InternalFault(InternalFaultKind::memory_arena_error);
         };
         t.host_line("SCR4");
     },
     {"3 stopped: DOS memory-arena error"}, {}},
    {"BreakKey", [](TerminalHarness& t) { t.devices.press_break(5); }, {"4 stopped by the break key (Ctrl+C)"}, {}},
    {"Terminate", [](TerminalHarness& t) { t.devices.request_terminate(5); },
     {"6 stopped by a terminate request (SIGTERM or SIGHUP)"}, {}},
};
// clang-format on

class Notes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(Notes, FaultsAndStopsReachTheDiagnosticsAndNotTheConsole) {
    const NoteCase& c = GetParam();
    TerminalHarness t;
    c.script(t);
    t.run();
    // Each script must end in a stop; without one the comparisons below would say little, so the
    // test ends here.
    ASSERT_TRUE(t.stopped);
    EXPECT_EQ(t.devices.diagnostics(), c.diagnostics);
    EXPECT_EQ(t.devices.faults(), c.faults);
    // The console shows the designed report and notice, no word of the notes.
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        // These words occur in the expected diagnostics but not in the console's own report.
        // "ERROR" is not among them because the console rightly shows it.
        for (const std::string_view word :
             {"stopped", "port COM", "POINT POINT", "interpreter", "Ctrl+C"}) {
            EXPECT_EQ(t.row(row).find(word), std::string::npos) << t.row(row);
        }
    }
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Diagnostics, Notes, ::testing::ValuesIn(note_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace tp::testing
