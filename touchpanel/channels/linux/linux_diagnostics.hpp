#pragma once
// Diagnostics on standard error, one line per event, for the journal under
// systemd, a log file or a pipe.
//
// Standard error is written only when it is not the console's terminal: when
// it is the same terminal device as standard input or standard output (or the
// same file), nothing is written, so the operator's screen stays exactly as
// the terminal draws it. When JOURNAL_STREAM ("DEVICE:INODE", systemd.exec(5))
// names standard error, each line begins with the sd-daemon priority prefix
// ("<3>" errors, "<4>" warnings, "<6>" information), so `journalctl -p err`
// finds the faults. A line is "touchpanel: " and the text, escaped
// (escaped_bytes.hpp) so that no control byte of a path or value reaches a
// journal or terminal raw, and goes out in one write(); a standard error that
// cannot take it loses the line. Safe to use from more than one thread.

#include "diagnostics.hpp"

#include <string>
#include <string_view>

namespace tp {

// Whether a line begins with its sd-daemon priority ("<3>" and the like).
enum class LinePrefix { none, priority };

class LinuxDiagnostics final : public DiagnosticSink {
  public:
    // Looks at descriptors 0, 1 and 2 and JOURNAL_STREAM once, now.
    LinuxDiagnostics();

    void diagnostic(Priority priority, std::string_view text) override;

    bool enabled() const { return m_enabled; }

  private:
    int m_fd = 2;
    bool m_enabled = false;
    LinePrefix m_prefix = LinePrefix::none;
};

// The line `diagnostic` writes.
std::string diagnostic_line(Priority priority, std::string_view text, LinePrefix prefix);

} // namespace tp
