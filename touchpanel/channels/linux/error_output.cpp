/*
 * Sends one line at a time to a descriptor without letting a stuck reader hold the caller for
 * long. The constructor sorts the descriptor by type, and the first write may swap a shared
 * description for a private non-blocking one. Each line then gets one attempt, and what remains of
 * a partly taken line is retried until a deadline. A flag kept between calls records that the
 * output may have ended in mid-line.
 */
#include "touchpanel/channels/linux/error_output.hpp"

#include "touchpanel/channels/linux/posix_call.hpp"
#include "tp/clock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tp {

ErrorOutput::ErrorOutput(int fd) : m_fd(fd) {
    struct stat info {};
    // When fstat fails the kind stays at its default, file, so any error shows up in the plain
    // write.
    if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode)) {
        return;
    }
    m_kind = S_ISSOCK(info.st_mode) ? Kind::socket : Kind::shared_description;
    // A pipe, FIFO or terminal gets its description of its own with the
    // first line: a standard error that is never written takes no
    // descriptor from the program.
    m_reopen = m_kind == Kind::shared_description;
}

void ErrorOutput::reopen() {
    // Cleared before the attempt, so a refused open is not repeated for every line.
    m_reopen = false;
    m_own.reset(retry_eintr([&] {
        return ::open(("/proc/self/fd/" + std::to_string(m_fd)).c_str(),
                      O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (m_own) {
        m_kind = Kind::own_description;
    }
}

long ErrorOutput::write_some(std::string_view bytes) {
    ssize_t put = -1;
    switch (m_kind) {
    case Kind::file:
        put = retry_eintr([&] { return system_calls().write(m_fd, bytes.data(), bytes.size()); });
        break;
    case Kind::socket:
        put = retry_eintr(
            [&] { return ::send(m_fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL); });
        break;
    case Kind::own_description:
        put = retry_eintr(
            [&] { return system_calls().write(m_own.get(), bytes.data(), bytes.size()); });
        break;
    case Kind::shared_description:
        // How much went out is not known: a failure may have cut the line.
        if (write_within(m_fd, bytes, std::chrono::steady_clock::now() + finish_grace)) {
            return static_cast<long>(bytes.size());
        }
        m_cut = true;
        return -1;
    }
    if (put < 0) {
        // A full pipe or socket counts as zero bytes taken, not as a failure, so finish can poll
        // and try again.
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    return static_cast<long>(put);
}

bool ErrorOutput::finish(std::string_view rest) {
    const auto deadline = std::chrono::steady_clock::now() + finish_grace;
    const int fd = m_kind == Kind::own_description ? m_own.get() : m_fd;
    while (!rest.empty()) {
        const long put = write_some(rest);
        if (put < 0) {
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
        if (rest.empty()) {
            break;
        }
        // Measured against one fixed deadline, so many small partial writes cannot stretch the
        // total wait.
        const int left = milliseconds_until(deadline);
        pollfd ready{fd, POLLOUT, 0};
        if (left == 0 || system_calls().poll(&ready, 1, left) <= 0) {
            return false;
        }
    }
    return true;
}

bool ErrorOutput::write(std::string_view line) {
    if (m_reopen) {
        reopen();
    }
    std::string_view bytes = line;
    if (m_cut) {
        // The line before was cut: this one must not continue it.
        m_pending.assign(1, '\n');
        m_pending += line;
        bytes = m_pending;
    }
    const bool was_cut = m_cut;
    m_cut = false;
    const long put = write_some(bytes);
    if (put <= 0) {
        // The line feed did not get out either, so an earlier cut still stands for the next line.
        m_cut = m_cut || was_cut;
        return false;
    }
    if (static_cast<std::size_t>(put) == bytes.size()) {
        return true;
    }
    // If 60 of 100 bytes went out at once, finish gets the other 40.
    if (finish(bytes.substr(static_cast<std::size_t>(put)))) {
        return true;
    }
    m_cut = true;
    return false;
}

} // namespace tp
