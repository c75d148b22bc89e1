#include "touchpanel/channels/linux/trace_file.hpp"

#include "tp/proc_file.hpp"
#include "tp/retry_eintr.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    std::snprintf(text.data() + length, text.size() - length, ".%03ldZ", now.tv_nsec / 1'000'000L);
    return text.data();
}

namespace {

// Whether the character device `device` belongs to a terminal driver, as
// /proc/tty/drivers lists them ("serial /dev/ttyS 4 64-95 serial"), without
// opening it: an open alone raises a serial port's modem lines.
bool is_terminal_device(dev_t device) {
    const std::string drivers = read_proc_file(AT_FDCWD, "/proc/tty/drivers", 1 << 16);
    for (const std::string_view text : proc_lines(drivers)) {
        const std::string line(text);
        unsigned major_number = 0;
        unsigned first = 0;
        unsigned last = 0;
        const int read =
            std::sscanf(line.c_str(), "%*s %*s %u %u-%u", &major_number, &first, &last);
        if (read < 2 || major_number != major(device)) {
            continue;
        }
        if (read == 2) {
            last = first;
        }
        if (minor(device) >= first && minor(device) <= last) {
            return true;
        }
    }
    return false;
}

// Whether the file open on `fd` ends in the middle of a line (a run before
// was cut short, by a full disk say); true when that cannot be looked at.
bool ends_mid_line(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        return false;
    }
    const UniqueFd reader(retry_eintr([&] {
        return ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    }));
    char last = 0;
    return !reader || ::pread(reader.get(), &last, 1, info.st_size - 1) != 1 || last != '\n';
}

} // namespace

LinuxTraceFile::LinuxTraceFile(const std::string& path, std::string_view version,
                               DiagnosticSink& diagnostics)
    : m_path(path), m_diagnostics(diagnostics) {
    // A port or the console as the trace would send trace lines to the host
    // or draw them on the operator's screen.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && S_ISCHR(named.st_mode) &&
        is_terminal_device(named.st_rdev)) {
        refuse_terminal();
        return;
    }
    constexpr mode_t mode = 0640;
    m_fd.reset(retry_eintr([&] {
        return ::open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
    }));
    if (!m_fd) {
        fail("cannot be opened", errno);
        return;
    }
    if (::isatty(m_fd.get()) != 0) {
        m_fd.reset();
        refuse_terminal();
        return;
    }
    // Each run starts on a line of its own.
    const std::string start =
        trace_start_line(wall_clock_now(), version, static_cast<long>(::getpid()));
    write_line(ends_mid_line(m_fd.get()) ? "\n" + start : start);
}

void LinuxTraceFile::refuse_terminal() {
    m_diagnostics.diagnostic(
        Priority::warning,
        "trace " + m_path + " is a terminal device (a serial port or the console): tracing ends");
}

bool LinuxTraceFile::write_line(std::string_view line) {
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

void LinuxTraceFile::fail(std::string_view what, int error) {
    m_diagnostics.diagnostic(Priority::warning, "trace " + m_path + " " + std::string(what) + ": " +
                                                    std::strerror(error) + ": tracing ends");
    m_fd.reset();
}

} // namespace tp
