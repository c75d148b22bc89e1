#pragma once
// Diagnostics: one line of text per event, for whoever looks after the
// terminal from a distance (start-up, waits, faults in the platform's own
// terms, stops). They never reach the console and never change what the
// terminal does; where they go, if anywhere, is the sink's business
// (linux/diagnostics.hpp writes them to standard error, linux/journal.hpp
// to the journal with fields of their own).

#include <string_view>

namespace tp {

// The sd-daemon priorities the lines are filed under.
enum class Priority { error = 3, warning = 4, info = 6 };

// The kind of event a line reports, for a sink that files lines by kind.
enum class DiagnosticEvent { other, start, fault, stop };

// What a fault's line says besides its text, for a sink that keeps fields.
struct DiagnosticFields {
    DiagnosticEvent event = DiagnosticEvent::other;
    int fault = 0;      // the fault's code, 0 for none
    int checkpoint = 0; // where it arose
    // The serial port it concerns: its variable ("TOUCHPANEL_COM1") and
    // path; empty when none.
    std::string_view port_variable{};
    std::string_view port_path{};
};

class DiagnosticSink {
  public:
    DiagnosticSink() = default;
    DiagnosticSink(const DiagnosticSink&) = delete;
    DiagnosticSink& operator=(const DiagnosticSink&) = delete;
    virtual ~DiagnosticSink() = default;

    // One line, without a line end; the text may hold any bytes.
    virtual void diagnostic(Priority priority, std::string_view text) = 0;
    // The same line with what it reports as fields; a sink without fields
    // writes the line alone.
    virtual void event(Priority priority, std::string_view text, const DiagnosticFields& fields) {
        (void)fields;
        diagnostic(priority, text);
    }
};

} // namespace tp
