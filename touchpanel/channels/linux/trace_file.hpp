#pragma once
// The conversation trace's file on Linux (TOUCHPANEL_TRACE).
//
// The file is opened for appending (O_WRONLY | O_APPEND | O_CREAT |
// O_CLOEXEC, mode 0640 before the umask), and also O_NOCTTY and O_NONBLOCK,
// so that a terminal device can never become the controlling terminal and
// a FIFO without a fast reader can never hold the terminal up. The first
// line of the run is written at once: the wall clock (UTC, milliseconds),
// the version and the process id. Every line then goes out in one write(),
// so other writers' lines never mix into it and logrotate's copytruncate
// works: the next line lands at the file's new end.
//
// A file that cannot be opened, or a write that fails or is cut short (a
// full disk, a full FIFO), is one warning on the diagnostics
// ("trace FILE: ...: tracing ends"), and the file is closed; the terminal
// goes on untraced. A terminal device (a serial port, the console) is no
// trace: one warning ("trace FILE is a terminal device ...: tracing ends"),
// and nothing is traced; it is recognised from
// /proc/tty/drivers before it is opened, since opening a serial port raises
// its modem lines, and by isatty() once opened. A file that ends in the
// middle of a line (a run before it was cut short) gets a line feed before
// the start line, so every run starts on a line of its own.

#include "touchpanel/channels/diagnostics.hpp"
#include "touchpanel/channels/trace.hpp"
#include "tp/unique_fd.hpp"

#include <string>
#include <string_view>

namespace tp {

class LinuxTraceFile final : public TraceSink {
  public:
    LinuxTraceFile(const std::string& path, std::string_view version, DiagnosticSink& diagnostics);

    bool is_open() const { return m_fd.valid(); }
    bool write_line(std::string_view line) override;

  private:
    void fail(std::string_view what, int error);
    void refuse_terminal();

    std::string m_path;
    DiagnosticSink& m_diagnostics;
    UniqueFd m_fd;
};

// The wall clock now, as ISO 8601 UTC with milliseconds
// ("2026-12-25T00:12:05.123Z").
std::string wall_clock_now();

} // namespace tp
