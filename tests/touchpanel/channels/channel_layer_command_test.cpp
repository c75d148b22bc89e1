// run_command: the length limit, the interpreter and its arguments, the
// serial ports suspended around the command, the cursor taken over from the
// command, and faults of a failed start raised only after all of that.

#include "tests/touchpanel/channels/channel_layer_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Argv = std::vector<std::string>;

// Opens the ports before each test, then drives run_command through hooks that stand in for the
// command. Results are read back from the device log, the recorded commands and the console rows.
// The parameterised fixtures below derive from this class, so they start with open ports too.
class RunCommand : public ChannelLayerTest {
  protected:
    void SetUp() override { open_ports(); }

    // The log entries from the first one that starts with `first`, the
    // console's rows left out.
    std::vector<std::string> log_from(const std::string& first) const {
        // The non-empty result doubles as the "started" flag: once one entry has matched, later
        // ones are copied whatever they start with. A "row " entry is dropped even if it would
        // match. Without a match the list stays empty, which is how a test shows that something
        // never happened.
        std::vector<std::string> entries;
        for (const std::string& entry : devices.log()) {
            if ((!entries.empty() || entry.starts_with(first)) && !entry.starts_with("row ")) {
                entries.push_back(entry);
            }
        }
        return entries;
    }

    // Gives each row its own number as text, so that a scroll can be seen: after one, row 23 reads
    // "row24". LineEnd::none matters on the last row, where a line end could move the very labels
    // being set up.
    void label_rows() {
        for (int row = 1; row <= ConsoleModel::rows; ++row) {
            layer.move_cursor(row, 1);
            layer.print_text("row" + std::to_string(row), LineEnd::none);
        }
    }
    std::string row_start(int row, std::size_t length) const {
        return layer.console().row_text(row).substr(0, length);
    }
};

TEST_F(RunCommand, A124ByteCommandRuns) {
    // 124 bytes is the longest text accepted; the next test takes one byte more.
    const std::string text(124, 'x');
    layer.run_command(text);
    ASSERT_EQ(devices.commands().size(), 1U);
    // Element 2 is the command text, after the interpreter and "-c".
    EXPECT_EQ(devices.commands()[0][2], text);
}

TEST_F(RunCommand, A125ByteCommandIsFault5AndNothingRuns) {
    // A line queued beforehand shows whether the refusal comes early enough: a command that runs
    // discards waiting input, so reading "kept" at the end proves the queue was left alone.
    devices.arrive(host_port, "kept\r");
    EXPECT_EQ(fault_code_of([&] { layer.run_command(std::string(125, 'x')); }),
              fault_code::illegal_function_call);
    EXPECT_TRUE(devices.commands().empty());
    EXPECT_TRUE(log_from("suspend").empty()) << "the ports were not touched";
    EXPECT_EQ(layer.read_line(host_channel), "kept");
}

struct InterpreterCase {
    const char* name;
    // No value means COMSPEC is never set on the devices, a different case from setting it to an
    // empty string; both must lead to /bin/sh.
    std::optional<std::string> comspec;
    std::string program;
    // GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
    // failure messages.
    friend void PrintTo(const InterpreterCase& c, std::ostream* os) { *os << c.name; }
};

class Interpreter : public RunCommand, public ::testing::WithParamInterface<InterpreterCase> {};

TEST_P(Interpreter, RunsTheCommandWithDashC) {
    if (GetParam().comspec) {
        devices.set_comspec(*GetParam().comspec);
    }
    layer.run_command("POP SCR4");
    // Comparing the whole list also checks that exactly one command ran, and that a program path
    // with a blank in it stays a single argument.
    EXPECT_EQ(devices.commands(), (std::vector<Argv>{{GetParam().program, "-c", "POP SCR4"}}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, Interpreter,
    ::testing::Values(InterpreterCase{"Unset", std::nullopt, "/bin/sh"},
                      InterpreterCase{"Empty", "", "/bin/sh"},
                      InterpreterCase{"Named", "/usr/local/bin/mysh", "/usr/local/bin/mysh"},
                      InterpreterCase{"WithBlanksKeptWhole", "/opt/my shell/sh", "/opt/my shell/sh"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST_F(RunCommand, PortsAreSuspendedBeforeAndResumedAfterwards) {
    // The sent line puts a "send" entry in the log, from which the comparison below starts.
    layer.send_line(host_channel, "A");
    bool suspended_while_running = false;
    devices.on_command = [&](const Argv&, ConsoleModel&) {
        // When the hook runs, the command's own entry is already last in the log, so the one
        // before it must be a suspend. The size check comes first because size() - 2 is unsigned
        // and would wrap on a shorter log.
        suspended_while_running = devices.log().size() >= 2 &&
                                  devices.log()[devices.log().size() - 2].starts_with("suspend");
        return SpawnOutcome::started;
    };
    layer.run_command("POP SCR4");
    EXPECT_TRUE(suspended_while_running);
    EXPECT_EQ(log_from("send"),
              (std::vector<std::string>{"send 1 A\r", "suspend 1", "suspend 2", "command POP SCR4",
                                        "resume 1", "resume 2"}));
}

TEST_F(RunCommand, InputWaitingBeforeAndArrivingDuringTheCommandIsLost) {
    // The command spans ticks 0 to 10. OLD is waiting before it and DURING comes at tick 5, so
    // both are lost; NEW comes at tick 20, after the ports are back, and read_line waits for it.
    devices.arrive(host_port, "OLD\r");
    devices.arrive(aux_port, std::string(600, 'z')); // overflows
    devices.command_duration = 10;
    devices.arrive(host_port, "DURING\r", 5);
    devices.arrive(host_port, "NEW\r", 20);
    layer.run_command("POP SCR0");
    EXPECT_EQ(devices.now(), 10U);
    EXPECT_TRUE(layer.input_empty(host_channel));
    EXPECT_TRUE(layer.input_empty(aux_channel));
    EXPECT_EQ(layer.read_line(host_channel), "NEW") << "the port receives again after the command";
    devices.arrive(aux_port, "12345678\r");
    EXPECT_EQ(layer.read_line(aux_channel), "12345678") << "the overflow mark went with the queue";
}

struct FailureCase {
    const char* name;
    SpawnOutcome outcome;
    int code;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailedStart : public RunCommand, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedStart, IsRaisedAfterThePortsAreBackAndTheCursorIsTakenOver) {
    label_rows();
    // The hook moves the cursor and then reports failure, so the test can tell that the cursor is
    // taken over even when the start fails.
    devices.on_command = [&](const Argv&, ConsoleModel& console) {
        console.set_cursor({25, 10});
        return GetParam().outcome;
    };
    EXPECT_EQ(fault_code_of([&] { layer.run_command("POP SCR4"); }), GetParam().code);
    EXPECT_EQ(log_from("command"),
              (std::vector<std::string>{"command POP SCR4", "resume 1", "resume 2"}));
    // Row 25 is not kept as the cursor's row: the end of line scrolls the rows above it by one and
    // leaves the cursor at row 24, column 1, so the label of row 24 is found on row 23.
    EXPECT_EQ(layer.console().cursor(), (CursorPosition{24, 1}));
    EXPECT_EQ(row_start(23, 5), "row24");
    devices.arrive(host_port, "back\r");
    EXPECT_EQ(layer.read_line(host_channel), "back");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, FailedStart,
                         ::testing::Values(FailureCase{"NoMemoryIsFault7", SpawnOutcome::no_memory,
                                                       fault_code::out_of_memory},
                                           FailureCase{"OtherwiseFault5", SpawnOutcome::failed,
                                                       fault_code::illegal_function_call}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RunCommand, TheCommandStartsWithTheTerminalsCursor) {
    layer.move_cursor(23, 7);
    // Starts empty, so the comparison fails if the hook is never called.
    std::optional<CursorPosition> seen;
    devices.on_command = [&](const Argv&, ConsoleModel& console) {
        seen = console.cursor();
        return SpawnOutcome::started;
    };
    layer.run_command("POP SCR1");
    EXPECT_EQ(seen, (CursorPosition{23, 7}));
    EXPECT_EQ(layer.console().cursor(), (CursorPosition{23, 7}));
}

TEST_F(RunCommand, TheConsoleContinuesWhereTheCommandLeftTheCursor) {
    devices.on_command = [&](const Argv&, ConsoleModel& console) {
        console.set_cursor({10, 20});
        return SpawnOutcome::started;
    };
    layer.run_command("POP SCR1");
    // Printing a character shows that output really goes to the position the command left, not
    // just that the cursor reports it: X lands in column 20 and the cursor moves to 21.
    layer.print_text("X", LineEnd::none);
    EXPECT_EQ(layer.console().cell(10, 20), 'X');
    EXPECT_EQ(layer.console().cursor(), (CursorPosition{10, 21}));
}

TEST_F(RunCommand, CursorLeftOnRow25GivesAnEndOfLineFirst) {
    label_rows();
    devices.on_command = [&](const Argv&, ConsoleModel& console) {
        console.set_cursor({25, 33});
        return SpawnOutcome::started;
    };
    layer.run_command("POP SCR3");
    EXPECT_EQ(layer.console().cursor(), (CursorPosition{24, 1}));
    // Only rows 1 to 24 scroll: row 1 now holds the label of row 2, row 24 is blank across all 80
    // columns, and row 25 keeps its own label.
    EXPECT_EQ(row_start(1, 4), "row2");
    EXPECT_EQ(row_start(23, 5), "row24");
    EXPECT_EQ(layer.console().row_text(24), std::string(80, ' '));
    EXPECT_EQ(row_start(25, 5), "row25");
}

TEST_F(RunCommand, CursorLeftOnRow24StaysThere) {
    devices.on_command = [&](const Argv&, ConsoleModel& console) {
        // Row 24 is the last row that needs no end of line, so even the column, 33, is kept.
        console.set_cursor({24, 33});
        return SpawnOutcome::started;
    };
    layer.run_command("POP SCR3");
    EXPECT_EQ(layer.console().cursor(), (CursorPosition{24, 33}));
}

TEST_F(RunCommand, TimerCountingPausesWhileTheCommandRuns) {
    int runs = 0;
    layer.set_timer_event(15, [&] { ++runs; });
    layer.timer_on();
    // A 15 second period is 273 ticks. At tick 100, 173 of them are left; the command takes 1000
    // ticks that do not count, so the timer falls due at 1100 + 173 = 1273. Had the count gone on,
    // the poll at 1100 would already run the handler.
    devices.advance_to(100);
    devices.command_duration = 1000;
    layer.run_command("POP SCR4");
    EXPECT_EQ(devices.now(), 1100U);
    layer.poll_events();
    devices.advance_to(1100 + 173 - 1);
    layer.poll_events();
    EXPECT_EQ(runs, 0);
    devices.advance_to(1100 + 173);
    layer.poll_events();
    EXPECT_EQ(runs, 1);
}

TEST_F(RunCommand, TimerDueBeforeTheCommandIsServedAfterIt) {
    int runs = 0;
    layer.set_timer_event(15, [&] { ++runs; });
    layer.timer_on();
    // Tick 300 is past the due tick, 273, but nothing has polled yet. The occurrence is therefore
    // pending when the command starts, and must neither be served by run_command nor be lost.
    devices.advance_to(300);
    devices.command_duration = 1000;
    layer.run_command("POP SCR4");
    EXPECT_EQ(runs, 0) << "a command never runs the handler";
    layer.poll_events();
    EXPECT_EQ(runs, 1);
}

} // namespace
} // namespace tp::testing
