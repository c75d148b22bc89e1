// From a conversation trace to a script, as data: a trace of a whole
// conversation (two runs in one file, the last one converted), events the
// converter does not know and lines that do not parse, and a trace with no
// run in it.

#include "tools/sim/script.hpp"
#include "tools/sim/trace_script.hpp"

#include <gtest/gtest.h>

namespace tp::sim {
namespace {

// A doubled backslash puts the trace's own escape, a backslash and a letter, into the text, while
// a plain \n ends a trace line. What the host sent need not match the events: the one at 40 holds
// all of SCR1 and the start of HOW MANY, and the one at 41 brings the rest. Of the two spaces
// after "recv host" there, the second is data. The mystery event, the line that is not one and the
// unknown escape in DOOR\q must all be passed over.
constexpr std::string_view two_runs =
    "touchpanel-trace 1 start 2026-12-24T23:00:00.000Z touchpanel 1.0.0 pid 11\n"
    "5 recv host SCR4\\r\n"
    "9 stop terminate\n"
    "touchpanel-trace 1 start 2026-12-25T00:12:05.123Z touchpanel 1.0.0 pid 4242\n"
    "0 open point POINT\n"
    "1 open aux /dev/pts/3\n"
    "1 open host /dev/pts/4\n"
    "40 recv host SCR1\\rHOW MANY\n"
    "41 recv host  BAGS?\\r\\n\n"
    "60 screen SCR1 12 exit 0\n"
    "75 point 0\\r\\n\n"
    "80 point T 006 007\\r\\n\n"
    "80 beep\n"
    "80 touch key 1 T 006 007\\r\\n\n"
    "81 send host 1\\r\n"
    "2500 recv aux TEMP+21C\\r\n"
    "2501 send host TEMP+21C\\r\n"
    "2600 touch none T 035 007\\r\\n\n"
    "2700 touch none T 01\\r\\n\n"
    "3000 recv host SCR3\\r\n"
    "3010 send host READY\\r\n"
    "3100 recv host say \"hi\" \\\\ \\x1b[2J\\r\\n\n"
    "3400 recv host \\x04\n"
    "3401 send host READY\\r\n"
    "3500 touch key A T 035 021\\r\\n\n"
    "3501 send host A\\r\n"
    "3600 mystery event 1 2 3\n"
    "not a line at all\n"
    "3700 recv aux DOOR\\q\n"
    "4000 fault 57 checkpoint 303\n"
    "4000 stop fault 57\n"
    "4100 exit 0\n";

// Host bytes are joined across events and cut at each CR, so 40 and 41 give two steps. The 2419 ms
// between the send at 81 and the aux line at 2500 come out as a wait of 1000 ms. Opens, raw point
// reports, the beep and the final exit leave no step. T 01 lacks its second number, so it stays as
// a comment.
constexpr std::string_view expected_steps =
    "expect-from-host \"SCR1\"\n"
    "expect-from-host \"HOW MANY BAGS?\"\n"
    "# the terminal showed SCR1 (12 ms, exit 0)\n"
    "touch-at 006 007  # key 1\n"
    "expect-host \"1\"\n"
    "wait 1000ms\n"
    "send-aux \"TEMP+21C\"\n"
    "expect-host \"TEMP+21C\"\n"
    "touch-at 035 007  # a touch outside the keys\n"
    "# a touch report the sim cannot make: T 01\\r\\n (a touch outside the keys)\n"
    "expect-from-host \"SCR3\"\n"
    "expect-host \"READY\"\n"
    "expect-from-host \"say \\\"hi\\\" \\\\ \\x1b[2J\"\n"
    "expect-from-host \"\\x04\"\n"
    "expect-host \"READY\"\n"
    "touch-at 035 021  # key A\n"
    "expect-host \"A\"\n"
    "# fault 57 checkpoint 303\n"
    "hang-up-host\n"
    "expect-stop 57\n";

TEST(TraceScript, TheLastRunBecomesAScriptThatParses) {
    const TraceScript converted = script_from_trace(two_runs);
    // Both headers are counted, although one run is converted.
    EXPECT_EQ(converted.runs, 2);
    const std::string header = "# Made by touchpanel-sim --from-trace from the run "
                               "2026-12-25T00:12:05.123Z touchpanel 1.0.0 pid 4242\n";
    // Only the start and the end of the script are pinned; the lines between them may change
    // without breaking this test.
    ASSERT_TRUE(converted.script.starts_with(header)) << converted.script;
    EXPECT_TRUE(converted.script.ends_with(expected_steps)) << converted.script;
    EXPECT_EQ(converted.script.find("SCR4"), std::string::npos) << "the first run is not converted";

    auto parsed = parse_script(converted.script);
    // This has to be an ASSERT: after a failed parse the std::get below it would throw. The
    // message is built only on failure, when the variant holds the ScriptError.
    ASSERT_TRUE(std::holds_alternative<std::vector<Step>>(parsed))
        << std::get<ScriptError>(parsed).line << ": " << std::get<ScriptError>(parsed).message;
    const auto& steps = std::get<std::vector<Step>>(parsed);
    // Comment lines make no step: the 20 expected lines less the three that are only comments
    // leave 17.
    ASSERT_EQ(steps.size(), 17u);
    // Step 10, counted from 0, is the "say" line. Its quotes, backslash and escape byte were
    // escaped once in the trace and again in the script, so a slip in either direction shows here.
    EXPECT_EQ(steps[10].text, "say \"hi\" \\ \x1b[2J") << "the bytes survive both escapings";
}

TEST(TraceScript, BreakAndInternalStopsAndBytesLeftWithoutALineEnd) {
    // SCR0 has no CR in either run, so no line end ever completes it. The text after "start" can
    // be anything, here just x.
    const TraceScript converted = script_from_trace(
        "touchpanel-trace 1 start 2026-12-25T00:00:00.000Z touchpanel 1.0.0 pid 1\n"
        "10 recv host SCR0\n"
        "20 stop break\n"
        "touchpanel-trace 1 start x\n"
        "10 recv host SCR0\n"
        "20 stop internal Out of stack space\n");
    // The unfinished SCR0 comes out after the stop, although it was received first: it is held
    // back for a CR until the run is over. An internal stop has no fault number, so its
    // expect-stop stands alone.
    EXPECT_TRUE(converted.script.ends_with(
        "# the terminal stopped: internal Out of stack space\nexpect-stop\n"
        "expect-from-host \"SCR0\"  # without its CR in the trace\n"))
        << converted.script;
    // The break stop needs a trace of its own, since above it sits in the first run, which is not
    // converted.
    const TraceScript first = script_from_trace("touchpanel-trace 1 start y\n20 stop break\n");
    EXPECT_TRUE(first.script.ends_with("break\nexpect-stop break\n")) << first.script;
}

TEST(TraceScript, EachRunIsListedAndAnyCanBeConverted) {
    const std::vector<TraceRun> runs = trace_runs(two_runs);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, "2026-12-24T23:00:00.000Z touchpanel 1.0.0 pid 11");
    // The header is not among the lines: only the recv and the stop are.
    EXPECT_EQ(runs[0].lines.size(), 2u);
    EXPECT_EQ(run_ending(runs[0]), "stop terminate");
    // The ending is the stop line, not the last line of the run, which is "exit 0".
    EXPECT_EQ(run_ending(runs[1]), "stop fault 57");
    EXPECT_EQ(run_ending(trace_runs("touchpanel-trace 1 start x\n5 recv host SCR4\\r\n")[0]),
              "no stop (cut short, or killed)");

    // Runs are numbered from 1 here, while the vector above starts at 0. A run ended by "stop
    // terminate" closes with a comment and no expect-stop.
    const TraceScript first = script_from_trace(two_runs, 1);
    EXPECT_EQ(first.runs, 2);
    EXPECT_TRUE(first.script.ends_with("pid 11\n"
                                       "# Run it with the host application on the host link:\n"
                                       "#     touchpanel-sim --host-link ./host.tty THIS-FILE & "
                                       "your-host ./host.tty\n"
                                       "expect-from-host \"SCR4\"\n"
                                       "# the terminal was told to end here (SIGTERM or SIGHUP)\n"))
        << first.script;
    // Leaving the number out means the last run, which is 2 here.
    EXPECT_EQ(script_from_trace(two_runs, 2).script, script_from_trace(two_runs).script);
    // A number past the end is no error: the script is empty, and the count still tells how many
    // runs there are.
    const TraceScript past = script_from_trace(two_runs, 3);
    EXPECT_EQ(past.runs, 2);
    EXPECT_EQ(past.script, "");
}

// The fault a run ended with becomes the step that makes it again, where
// the sim can make it.
TEST(TraceScript, AFaultBecomesTheStepThatMakesIt) {
    // The fault number and the checkpoint choose the step together: 57 at 303 hangs up the host,
    // 69 at 303 adds nothing. The last three rows hold a missing checkpoint, a negative one, and
    // 570, which must not match as 57 followed by a 0.
    const struct {
        const char* fault;
        const char* steps;
    } cases[] = {
        {"fault 57 checkpoint 101", "hang-up-host\nexpect-stop 57\n"},
        {"fault 57 checkpoint 303", "hang-up-host\nexpect-stop 57\n"},
        {"fault 57 checkpoint 401", "hang-up-host\nexpect-stop 57\n"},
        {"fault 57 checkpoint 100", "line-error aux\nexpect-stop 57\n"},
        {"fault 62 checkpoint 200", "close-point\nexpect-stop 57\n"},
        {"fault 69 checkpoint 303", "expect-stop 57\n"},
        {"fault 57 checkpoint", "expect-stop 57\n"},
        {"fault 57 checkpoint -1", "expect-stop 57\n"},
        {"fault 570 checkpoint 101", "expect-stop 57\n"},
    };
    for (const auto& c : cases) {
        // The stop line is the same for each case, so expect-stop 57 follows even "fault 62": that
        // step comes from the stop line, not from the fault line.
        const TraceScript converted = script_from_trace(
            "touchpanel-trace 1 start x\n10 " + std::string(c.fault) + "\n10 stop fault 57\n");
        EXPECT_TRUE(converted.script.ends_with("# " + std::string(c.fault) + "\n" + c.steps))
            << c.fault << ":\n"
            << converted.script;
    }
}

// Whatever bytes a trace holds, the script is printable ASCII lines that
// parse, so printing it or running it cannot act on a terminal.
TEST(TraceScript, AHostileTraceGivesAScriptOfPrintableLines) {
    // These are real control bytes, not the trace's escapes. The literals are split after some of
    // them because a hex escape takes every hex digit that follows: unsplit, \x9b and the 2 would
    // be read as one number.
    const std::string hostile = "touchpanel-trace 1 start \x1b]0;pwned\x07 \x9b"
                                "2J\n"
                                "10 recv host SCR1\x1b[2J\\r\n"
                                "11 screen SCR1\x1b[2J 12\x07 exit\x9b"
                                "0\n"
                                "12 touch key \x1b[31m T 006 007\\r\\n\n"
                                "13 touch none T \x1b"
                                "0 007\\r\\n\n"
                                "14 fault 57\x1b checkpoint 101\x07\n"
                                "15 stop internal \x1b[5m\xff\n"
                                "16 stop fault 57\x1b]0;pwned\x07\n"
                                "17 stop fault \x1b\n";
    const TraceScript converted = script_from_trace(hostile);
    for (const char c : converted.script) {
        // Where char is signed, bytes such as 0x9b and 0xff are negative, so the range is checked
        // on the unsigned value.
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte < 0x7f))
            << "byte " << static_cast<int>(byte) << " in\n"
            << converted.script;
    }
    // With bytes behind its number the stop no longer counts as fault 57: the text is kept as an
    // escaped comment, and expect-stop names no number.
    EXPECT_NE(converted.script.find("# the terminal stopped: fault 57\\x1b]0;pwned\\x07\n"
                                    "expect-stop\n"),
              std::string::npos)
        << converted.script;
    const auto parsed = parse_script(converted.script);
    EXPECT_TRUE(std::holds_alternative<std::vector<Step>>(parsed))
        << std::get<ScriptError>(parsed).line << ": " << std::get<ScriptError>(parsed).message;
}

TEST(TraceScript, NoRunNoScript) {
    // The event is well formed, but with no header before it, it belongs to no run.
    const TraceScript converted = script_from_trace("1 recv host SCR1\\r\njunk\n");
    EXPECT_EQ(converted.runs, 0);
    EXPECT_EQ(converted.script, "");
}

} // namespace
} // namespace tp::sim
