#pragma once
// The demo's closing line: how the scripted conversation went and how the
// terminal stopped, each reason named once.
//
// The terminal's stop is read from its conversation trace (docs/trace.md),
// which it writes as the stop begins, so the reason is known however
// quickly the stop's key wait is answered. Nothing here does I/O or fails:
// a trace without a stop gives no reason.

#include <optional>
#include <string>
#include <string_view>

namespace tp::demo {

// The last run's stop in `trace`, in the summary's words: "the terminal
// stopped on the break key", "the terminal stopped with ERROR 69 AT LINE
// 303". Nothing for a run that has not stopped, or that was told to go
// (SIGTERM, SIGHUP: the demo ended it).
std::optional<std::string> terminal_stop_reason(std::string_view trace);

enum class ScriptEnd { own, by_terminal_stop };

// `outcome` is the script's own end ("complete (1 round of the
// conversation)", "stopped: the host is taken over by hand (a touch)");
// a script that ended because the terminal stopped has no reason of its
// own but the terminal's.
std::string demo_summary(std::string_view outcome, ScriptEnd end,
                         const std::optional<std::string>& terminal_stop);

} // namespace tp::demo
