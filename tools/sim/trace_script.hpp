#pragma once
// From a conversation trace (TOUCHPANEL_TRACE) to a sim script that plays
// the operator and the auxiliary device of that conversation again and
// expects what the host application and the terminal said: a conversation
// seen in the field becomes a regression test of the host application.
//
// A trace file may hold several runs, each from its `touchpanel-trace 1
// start` line (under Restart=always the run that faulted, then the clean
// restart); the one asked for is converted, by default the last:
//   recv host BYTES    expect-from-host, one step per line the host sent
//   send host BYTES    expect-host, one step per line the terminal sent
//   recv aux BYTES     send-aux, one step per line (after a wait of the
//                      recorded gap, at most a second: the terminal hears
//                      nothing while it shows a screen)
//   touch key K R / touch none R
//                      touch-at with the report's column and row (a report
//                      without three digits in each place becomes a comment)
//   fault C checkpoint N
//                      a comment, and the step that makes the fault where the
//                      sim can: 57 at 100 line-error aux, 57 elsewhere
//                      hang-up-host, 62 close-point
//   stop fault C       expect-stop C;  stop break: break, expect-stop break;
//   stop internal M    expect-stop (any way)
//   screen, fault, stop terminate, exit: comments
// Bytes cut into lines as the sim cuts them (byte_lines.hpp). Lines that do
// not parse and events it does not know are passed over. Every byte of the
// trace reaches the script escaped, so a hostile trace cannot put control
// bytes into it. Pure.

#include <string>
#include <string_view>
#include <vector>

namespace tp::sim {

// One run of a trace: its start line's words after "start", and its lines.
struct TraceRun {
    std::string start;
    std::vector<std::string_view> lines;
};

std::vector<TraceRun> trace_runs(std::string_view trace);

// How the run ended, from its last `stop` line, escaped.
std::string run_ending(const TraceRun& run);

struct TraceScript {
    std::string script; // empty when the trace has no such run
    int runs = 0;       // how many runs the trace holds
};

// Run `run` (from 1; 0 for the last one) as a script.
TraceScript script_from_trace(std::string_view trace, int run = 0);

} // namespace tp::sim
