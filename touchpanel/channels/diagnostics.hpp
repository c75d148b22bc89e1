#pragma once
// Diagnostics: one line of text per event, for whoever looks after the
// terminal from a distance (start-up, waits, faults in the platform's own
// terms, stops). They never reach the console and never change what the
// terminal does; where they go, if anywhere, is the sink's business
// (linux_diagnostics.hpp writes them to standard error).

#include <string_view>

namespace tp {

// The sd-daemon priorities the lines are filed under.
enum class Priority { error = 3, warning = 4, info = 6 };

class DiagnosticSink {
  public:
    DiagnosticSink() = default;
    DiagnosticSink(const DiagnosticSink&) = delete;
    DiagnosticSink& operator=(const DiagnosticSink&) = delete;
    virtual ~DiagnosticSink() = default;

    // One line, without a line end; the text may hold any bytes.
    virtual void diagnostic(Priority priority, std::string_view text) = 0;
};

} // namespace tp
