// The conversation trace as the terminal's logic and its channel layer write
// it, on the in-memory devices with their virtual clock: the events of a
// conversation with their milliseconds, each outcome of a screen, a sink that
// fails, and the escaping of bytes.

#include "tests/touchpanel/terminal_harness.hpp"
#include "touchpanel/channels/trace.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Lines = std::vector<std::string>;

// Keeps the lines it accepts and counts each line offered, refused ones included. With
// `fail_after` at 2, writes 1 and 2 are kept and write 3 returns false; the default of -1 never
// fails.
class RecordingSink final : public TraceSink {
  public:
    bool write_line(std::string_view line) override {
        ++writes;
        if (fail_after >= 0 && writes > fail_after) {
            return false;
        }
        lines.emplace_back(line);
        return true;
    }
    Lines lines;
    int writes = 0;
    int fail_after = -1;
};

// The milliseconds the trace shows for a virtual time in ticks.
std::string ms(std::uint64_t ticks) {
    // Multiplies before dividing, so that the fraction is cut only once, at the end: 10 ticks are
    // 655360000 / 1193180, shown as 549. The 64-bit `ticks` makes the whole product 64-bit.
    return std::to_string(ticks * 65536000U / 1193180U);
}

// Runs one relay, one screen with its prompt, a touch beside the keys and a touch on key 1, then a
// requested stop. The ticks differ between the groups, so each expected time shows which input
// caused the event; events sharing a tick are pinned by their order alone.
TEST(Trace, AConversationIsItsEventsWithTheirMilliseconds) {
    TerminalHarness t;
    RecordingSink sink;
    t.channels.start_trace(sink);
    t.auxiliary("MESSAGE1\r", 10);
    t.host_line("SCR1", 20);
    t.host_line("PROMPT", 20);
    t.touch("0", 40);
    t.touch("XX099Y099", 41);
    t.touch("0", 42);
    t.touch("XX010Y006", 43);
    t.devices.request_terminate(50);
    t.run();
    const Lines expected = {
        "0 open point POINT\n",
        "0 open aux COM2\n",
        "0 open host COM1\n",
        ms(10) + " recv aux MESSAGE1\\r\n",
        ms(10) + " send host MESSAGE1\\r\n",
        ms(20) + " recv host SCR1\\r\n",
        // The terminal reads the host's line after the relay: SCR1, whose
        // dialog reads the prompt and shows the screen.
        ms(20) + " recv host PROMPT\\r\n",
        ms(20) + " screen SCR1 0 exit 0\n",
        ms(40) + " point 0\\r\\n\n",
        ms(41) + " point XX099Y099\\r\\n\n",
        ms(41) + " touch none XX099Y099\n",
        ms(42) + " point 0\\r\\n\n",
        ms(43) + " point XX010Y006\\r\\n\n",
        ms(43) + " touch key 1 XX010Y006\n",
        ms(43) + " beep\n",
        ms(43) + " send host 1\\r\n",
        ms(50) + " stop terminate\n",
        ms(50) + " exit 0\n",
    };
    // Compares the whole list, so an extra, missing or reordered event fails, not just a wrong
    // text.
    EXPECT_EQ(sink.lines, expected);
}

// `outcome` is what starting the program returns and `end` how the program finished; `line` is the
// expected trace line without its leading time and its line end.
struct ScreenCase {
    const char* name;
    SpawnOutcome outcome;
    ProgramEnd end;
    std::string line;
};

void PrintTo(const ScreenCase& c, std::ostream* out) {
    *out << c.name;
}

class ScreenOutcomes : public ::testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenOutcomes, AreTheProgramsEndAndItsDuration) {
    const ScreenCase& c = GetParam();
    TerminalHarness t;
    RecordingSink sink;
    t.channels.start_trace(sink);
    t.devices.command_duration = 100;
    t.devices.program_end = c.end;
    // The hook decides only whether the program starts; how it ended comes from `program_end`, set
    // above.
    t.devices.on_command = [&c](const std::vector<std::string>&, ConsoleModel&) {
        return c.outcome;
    };
    t.host_line("SCR4", 5);
    t.run();
    // Ends the test before index 4 is read from a shorter trace.
    ASSERT_GE(sink.lines.size(), 5U);
    EXPECT_EQ(sink.lines[4], ms(5) + " " + c.line + "\n");
}

// The duration is the difference of two times already cut to whole milliseconds: ms(105) - ms(5)
// is 5767 - 274 = 5493, whereas ms(100) would give 5492. A program that did not start still shows
// its duration, but no exit code or signal.
INSTANTIATE_TEST_SUITE_P(
    Trace, ScreenOutcomes,
    ::testing::Values(
        ScreenCase{"Exited",
                   SpawnOutcome::started,
                   {ProgramEnd::Kind::exited, 3},
                   "screen SCR4 " + std::to_string(std::stoul(ms(105)) - std::stoul(ms(5))) +
                       " exit 3"},
        ScreenCase{"Signalled",
                   SpawnOutcome::started,
                   {ProgramEnd::Kind::signalled, 9},
                   "screen SCR4 " + std::to_string(std::stoul(ms(105)) - std::stoul(ms(5))) +
                       " signal 9"},
        ScreenCase{"NotStarted",
                   SpawnOutcome::failed,
                   {},
                   "screen SCR4 " + std::to_string(std::stoul(ms(105)) - std::stoul(ms(5))) +
                       " not-started"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The stop is named by the fault it reports, not by the notice's "No RESUME".
TEST(Trace, AFaultIsTracedWithItsCheckpointThenTheStopsAndTheExit) {
    TerminalHarness t;
    RecordingSink sink;
    t.channels.start_trace(sink);
    // The panel opens before the auxiliary port, so its line is there; with that port gone the
    // fault comes next, and no open of the host port is traced.
    t.devices.remove_port(auxiliary_port);
    t.run();
    EXPECT_EQ(sink.lines, (Lines{"0 open point POINT\n", "0 fault 68 checkpoint 21\n",
                                 "0 stop fault 68\n", "0 exit 0\n"}));
}

TEST(Trace, AReadLeftByAFaultStillTracesWhatItTook) {
    TerminalHarness t;
    RecordingSink sink;
    t.channels.start_trace(sink);
    // Sent with `host`, not `host_line`: without the carriage return the line is still incomplete
    // when the port hangs up at tick 6. What was taken is therefore traced with the time of the
    // hang-up, not of its arrival at 5.
    t.host("SCR", 5);
    t.devices.hang_up(host_port, 6);
    t.run();
    const Lines& lines = sink.lines;
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[3], ms(6) + " recv host SCR\n");
    EXPECT_EQ(lines[4], ms(6) + " fault 57 checkpoint 101\n");
}

TEST(Trace, ASinkThatFailsEndsTheTraceAndNothingElse) {
    TerminalHarness t;
    RecordingSink sink;
    // The third line offered is refused. A normal start traces three opens, so the trace ends
    // during start-up, before the message of tick 10; the relay and row 1 checked below show that
    // the conversation went on without it.
    sink.fail_after = 2;
    t.channels.start_trace(sink);
    t.auxiliary("MESSAGE1\r", 10);
    t.host_line("SCR12", 20);
    t.devices.request_terminate(30);
    t.run();
    EXPECT_EQ(sink.writes, 3) << "no line is offered after the failed one";
    EXPECT_EQ(sink.lines.size(), 2U);
    EXPECT_EQ(t.to_host(), "MESSAGE1\r");
    EXPECT_EQ(t.row_trimmed(1), "MESSAGE1");
}

TEST(Trace, AnInternalStopNamesItsMessage) {
    TerminalHarness t;
    RecordingSink sink;
    t.channels.start_trace(sink);
    // The fault is thrown from inside the screen's start, so it passes through the channel layer
    // and the terminal while a trace is running.
    t.devices.on_command = [](const std::vector<std::string>&, ConsoleModel&) -> SpawnOutcome {
        throw InternalFault(InternalFaultKind::far_heap_corrupt);
    };
    t.host_line("SCR4", 5);
    t.run();
    // Guards the index below: `size() - 2` is unsigned and would wrap round on a shorter list. The
    // stop is looked for from the end, as the line before the last.
    ASSERT_GE(sink.lines.size(), 2U);
    EXPECT_EQ(sink.lines[sink.lines.size() - 2], ms(5) + " stop internal Far heap corrupt\n");
}

TEST(EscapedBytes, TheStartLineEscapesItsValues) {
    EXPECT_EQ(trace_start_line("2026-12-25T00:12:05.123Z", "1.0.0", 4711),
              "touchpanel-trace 1 start 2026-12-25T00:12:05.123Z touchpanel 1.0.0 pid 4711\n");
    // A line end inside a value comes out as a backslash and an n, so the start line stays a
    // single line.
    EXPECT_EQ(trace_start_line("t", "1\n2", 1),
              "touchpanel-trace 1 start t touchpanel 1\\n2 pid 1\n");
}

} // namespace
} // namespace tp::testing
