#pragma once
// From a conversation trace (TOUCHPANEL_TRACE) to a sim script that plays
// the operator and the auxiliary device of that conversation again and
// expects what the host application and the terminal said: a conversation
// seen in the field becomes a regression test of the host application.
//
// The trace's last run is converted (a trace file may hold several, each
// from its `touchpanel-trace 1 start` line):
//   recv host BYTES    expect-from-host, one step per line the host sent
//   send host BYTES    expect-host, one step per line the terminal sent
//   recv aux BYTES     send-aux, one step per line (after a wait of the
//                      recorded gap, at most a second: the terminal hears
//                      nothing while it shows a screen)
//   touch key K R / touch none R
//                      touch-at with the report's column and row (a report
//                      without three digits in each place becomes a comment)
//   stop fault C       expect-stop C;  stop break: break, expect-stop break;
//   stop internal M    expect-stop (any way)
//   screen, fault, stop terminate, exit: comments
// Bytes cut into lines as the sim cuts them (byte_lines.hpp). Lines that do
// not parse and events it does not know are passed over. Pure.

#include <string>
#include <string_view>

namespace tp::sim {

struct TraceScript {
    std::string script;
    int runs = 0; // how many runs the trace holds (the last one is converted)
};

TraceScript script_from_trace(std::string_view trace);

} // namespace tp::sim
