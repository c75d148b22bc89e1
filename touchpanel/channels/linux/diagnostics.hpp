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
// journal or terminal raw, and goes out in one write that never waits
// (linux/error_output.hpp): a standard error that takes no output must not
// hold the terminal. A line that finds no room is dropped and counted; the
// next line that goes out is preceded by a warning with the count ("3
// diagnostic lines dropped: standard error took no output"), and so is the
// end of the program when lines were lost after the last one. Safe to use
// from more than one thread.

#include "touchpanel/channels/diagnostics.hpp"
#include "touchpanel/channels/linux/error_output.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

// Whether a line begins with its sd-daemon priority ("<3>" and the like).
enum class LinePrefix { none, priority };

class LinuxDiagnostics final : public DiagnosticSink {
  public:
    // Looks at descriptors 0, 1 and 2 and JOURNAL_STREAM once, now.
    LinuxDiagnostics();
    // Says how many lines were dropped since the last one that went out.
    ~LinuxDiagnostics() override;

    void diagnostic(Priority priority, std::string_view text) override;
    // A line written even when standard error is the console: why the
    // program could not run at all.
    void report_failure(std::string_view text);

    bool enabled() const { return m_enabled; }
    // True when standard error is the journal's stream: the socket that
    // JOURNAL_STREAM names.
    bool to_journal() const { return m_enabled && m_prefix == LinePrefix::priority && m_socket; }

  private:
    // Writes `line`, first the count of lines dropped before it.
    void put(const std::string& line);
    void put_dropped_count();

    bool m_enabled = false;
    LinePrefix m_prefix = LinePrefix::none;
    std::mutex m_mutex;
    std::optional<ErrorOutput> m_output;
    std::uint64_t m_dropped = 0;
    bool m_socket = false;
};

// The line `diagnostic` writes.
std::string diagnostic_line(Priority priority, std::string_view text, LinePrefix prefix);

} // namespace tp
