/*
 * Appends trace lines to a file until the first failure. The constructor opens the descriptor and
 * sends the start line through `write_line`, the same path later lines take. Both opening and
 * writing report trouble through `fail`, which closes the descriptor, and that closed state is
 * what stops further output.
 */
#include "linux_trace_file.hpp"

#include "tp/retry_eintr.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tp {

std::string wall_clock_now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    std::array<char, 32> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
    // Appends to the 19 characters strftime wrote: 45,000,000 ns is 45 ms and gives ".045Z",
    // padded so that stamps keep one width.
    std::snprintf(text.data() + length, text.size() - length, ".%03ldZ", now.tv_nsec / 1'000'000L);
    return text.data();
}

LinuxTraceFile::LinuxTraceFile(const std::string& path, std::string_view version,
                               DiagnosticSink& diagnostics)
    : m_path(path), m_diagnostics(diagnostics) {
    constexpr mode_t mode = 0640;
    m_fd.reset(retry_eintr([&] {
        return ::open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    }));
    if (!m_fd) {
        fail("cannot be opened", errno);
        return;
    }
    write_line(trace_start_line(wall_clock_now(), version, static_cast<long>(::getpid())));
}

bool LinuxTraceFile::write_line(std::string_view line) {
    // After a failure each later line ends here, which keeps the warning to one.
    if (!m_fd) {
        return false;
    }
    const ssize_t written =
        retry_eintr([&] { return ::write(m_fd.get(), line.data(), line.size()); });
    if (written == static_cast<ssize_t>(line.size())) {
        return true;
    }
    // Cut short (a full disk or FIFO) counts as failed: what follows would
    // not be whole lines.
    fail("cannot be written", written < 0 ? errno : ENOSPC);
    return false;
}

// Takes the error by value, so building the message cannot disturb it through errno.
void LinuxTraceFile::fail(std::string_view what, int error) {
    m_diagnostics.diagnostic(Priority::warning, "trace " + m_path + " " + std::string(what) + ": " +
                                                    std::strerror(error) + ": tracing ends");
    m_fd.reset();
}

} // namespace tp
