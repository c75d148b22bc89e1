/*
 * Makes a pseudo-terminal, keeps its master end and finds the path by which the slave end can be
 * opened. Bytes then go through the master under time limits: writing and counted reading work
 * against a deadline, while the other two reads wait for a silence or for a single chunk. Setting
 * up and writing throw on failure; the reads return what they have.
 */
#include "tp_test/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tp::test {

namespace {

using Clock = std::chrono::steady_clock;

// Never below 0, because poll() takes a negative timeout as no limit at all.
int left_ms(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

} // namespace

Pty::Pty(PtySettings settings, const std::string& ptmx) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling one. O_CLOEXEC keeps the
    // master out of programs the test starts, where a stray copy would hold the terminal open
    // after this one is closed.
    m_master.reset(ptmx.empty() ? ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)
                                : ::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!m_master || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0) {
        throw std::runtime_error(std::string("cannot make a pseudo-terminal: ") +
                                 std::strerror(errno));
    }
    if (ptmx.empty()) {
        char name[128] = {};
        if (::ptsname_r(m_master.get(), name, sizeof name) != 0) {
            throw std::runtime_error("ptsname_r failed");
        }
        m_slave_path = name;
    } else {
        // With a ptmx given by path, the slave is taken to lie beside it: /x/pts/ptmx and number 3
        // give /x/pts/3.
        unsigned number = 0;
        if (::ioctl(m_master.get(), TIOCGPTN, &number) != 0) {
            throw std::runtime_error("TIOCGPTN failed");
        }
        m_slave_path = ptmx.substr(0, ptmx.rfind('/') + 1) + std::to_string(number);
    }
    if (settings == PtySettings::raw) {
        // A new terminal echoes input and translates line ends; raw mode stops both, so bytes pass
        // unchanged. The slave is opened only to set this.
        const UniqueFd slave = open_slave();
        termios line{};
        if (::tcgetattr(slave.get(), &line) != 0) {
            throw std::runtime_error("tcgetattr on a new pseudo-terminal failed");
        }
        ::cfmakeraw(&line);
        ::tcsetattr(slave.get(), TCSANOW, &line);
    }
}

UniqueFd Pty::open_slave() const {
    UniqueFd fd(::open(m_slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        throw std::runtime_error("cannot open " + m_slave_path + ": " + std::strerror(errno));
    }
    return fd;
}

// When the size changes, the kernel sends SIGWINCH to the terminal's foreground process group.
void Pty::set_window_size(int columns, int rows) const {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (::ioctl(m_master.get(), TIOCSWINSZ, &size) != 0) {
        throw std::runtime_error("TIOCSWINSZ failed");
    }
}

// write() can keep its limit only after this call: on a blocking master a full buffer holds it
// inside ::write, and EAGAIN never comes.
void Pty::make_nonblocking() const {
    ::fcntl(m_master.get(), F_SETFL, ::fcntl(m_master.get(), F_GETFL) | O_NONBLOCK);
}

void Pty::write(std::string_view bytes, std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (!bytes.empty()) {
        const ssize_t put = ::write(m_master.get(), bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && errno == EAGAIN && Clock::now() < end) {
            // Waits in slices of at most 100 ms so that the deadline is looked at again; the limit
            // can be overrun by about one slice.
            pollfd room{m_master.get(), POLLOUT, 0};
            ::poll(&room, 1, 100);
            continue;
        }
        // EAGAIN past the deadline ends here too, so a timeout is thrown like any other error.
        if (put <= 0) {
            throw std::runtime_error(std::string("write to a pty master: ") + std::strerror(errno));
        }
        // The kernel may take only part of the bytes; the rest goes round again.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// The result is shorter than count when time runs out or the other end closes, so callers must
// check its size.
std::string Pty::read(std::size_t count, std::chrono::milliseconds limit) const {
    std::string got;
    const auto end = Clock::now() + limit;
    while (got.size() < count && m_master) {
        const int left = left_ms(end);
        if (left <= 0) {
            break;
        }
        pollfd ready{m_master.get(), POLLIN, 0};
        if (::poll(&ready, 1, left) <= 0) {
            // A timeout or a signal both lead back to the clock, which decides whether to go on.
            continue;
        }
        char buffer[4096];
        // Asks for no more than is still wanted, so later bytes stay queued for the next read.
        const ssize_t n =
            ::read(m_master.get(), buffer, std::min(sizeof buffer, count - got.size()));
        // On Linux a master whose slave ends are all closed fails with EIO, which is treated as
        // the end of the data.
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// The quiet time starts afresh after each chunk: with 50 ms, bytes arriving every 30 ms keep it
// reading.
std::string Pty::read_available(std::chrono::milliseconds quiet) const {
    std::string got;
    while (m_master) {
        pollfd ready{m_master.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(quiet.count())) <= 0) {
            return got;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_master.get(), buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Does one read of up to 4096 bytes. An empty result can mean that nothing came in time or that
// the other end has closed.
std::string Pty::read_some(std::chrono::milliseconds within) const {
    pollfd ready{m_master.get(), POLLIN, 0};
    if (m_master && ::poll(&ready, 1, static_cast<int>(within.count())) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(m_master.get(), buffer, sizeof buffer);
        if (n > 0) {
            return std::string(buffer, static_cast<std::size_t>(n));
        }
    }
    return {};
}

} // namespace tp::test
