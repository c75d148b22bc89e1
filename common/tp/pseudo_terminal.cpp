/*
 * Opens and unlocks a pseudo-terminal master, works out the path of its slave, and moves bytes
 * through the master. Unless the settings are as_made, the constructor also opens the slave
 * briefly to program it, so the path must be known before that step. Later calls work on the
 * master descriptor, apart from open_slave(), which opens the path afresh. The reading calls wait
 * in poll() and return whatever came, even nothing, while refused set-up calls and failed writes
 * throw with errno.
 */
#include "tp/pseudo_terminal.hpp"

#include "tp/retry_eintr.hpp"
#include "tp/write_all.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace tp {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Rounds down to whole milliseconds and stops at zero: 0.9 ms left gives 0, and so does a deadline
// already past. A negative timeout would make poll() wait without end.
int left_ms(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

termios slave_settings(termios settings, SlaveSettings wanted) {
    ::cfmakeraw(&settings);
    // Must follow cfmakeraw(), which clears ICRNL.
    if (wanted == SlaveSettings::listening) {
        settings.c_iflag |= ICRNL;
    }
    // A read of the slave blocks until one byte is there, with no timer.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

} // namespace

PseudoTerminal::PseudoTerminal(SlaveSettings settings, const std::string& ptmx) {
    m_master.reset(ptmx.empty() ? ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)
                                : ::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The tests stop at the first failure, so errno still belongs to the call that failed.
    if (!m_master || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0) {
        throw_errno("cannot make a pseudo-terminal");
    }
    if (ptmx.empty()) {
        char name[128] = {};
        if (::ptsname_r(m_master.get(), name, sizeof name) != 0) {
            throw_errno("cannot name a pseudo-terminal");
        }
        m_slave_path = name;
    } else {
        // The slave lies beside the given multiplexer, so only the last part of the name is
        // replaced: "/proc/42/root/dev/pts/ptmx" with number 3 gives "/proc/42/root/dev/pts/3". A
        // name without a slash gives just "3", since npos + 1 wraps to 0.
        unsigned number = 0;
        if (::ioctl(m_master.get(), TIOCGPTN, &number) != 0) {
            throw_errno("cannot name a pseudo-terminal of " + ptmx);
        }
        m_slave_path = ptmx.substr(0, ptmx.rfind('/') + 1) + std::to_string(number);
    }
    if (settings == SlaveSettings::as_made) {
        return;
    }
    // Opened once to set it up; closing it again leaves the master reporting
    // a hang-up until the next program opens the slave, which slave_open()
    // relies on.
    const UniqueFd slave = open_slave();
    // Starts from the current settings, so what slave_settings() does not touch, such as the
    // speed, is kept.
    termios line{};
    if (::tcgetattr(slave.get(), &line) != 0) {
        throw_errno("cannot read the settings of " + m_slave_path);
    }
    line = slave_settings(line, settings);
    if (::tcsetattr(slave.get(), TCSANOW, &line) != 0) {
        throw_errno("cannot set up " + m_slave_path);
    }
}

// The caller owns the descriptor, and while it stays open it counts as a holder for slave_open().
UniqueFd PseudoTerminal::open_slave() const {
    UniqueFd fd(
        retry_eintr([&] { return ::open(m_slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }));
    if (!fd) {
        throw_errno("cannot open " + m_slave_path);
    }
    return fd;
}

void PseudoTerminal::set_window_size(int columns, int rows) const {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (::ioctl(m_master.get(), TIOCSWINSZ, &size) != 0) {
        throw_errno("cannot set the window size of " + m_slave_path);
    }
}

void PseudoTerminal::make_nonblocking() const {
    // Adds to the flags read first, since F_SETFL replaces the whole set.
    if (::fcntl(m_master.get(), F_SETFL, ::fcntl(m_master.get(), F_GETFL) | O_NONBLOCK) != 0) {
        throw_errno("cannot make the master of " + m_slave_path + " non-blocking");
    }
}

bool PseudoTerminal::slave_open() const {
    // No events are asked for: poll() reports hang-up and error regardless, and the zero timeout
    // makes this a look, not a wait.
    pollfd p{m_master.get(), 0, 0};
    if (retry_eintr([&] { return ::poll(&p, 1, 0); }) < 0) {
        return false;
    }
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool PseudoTerminal::programmed_as_port() const {
    termios settings{};
    if (::tcgetattr(m_master.get(), &settings) != 0) {
        return false;
    }
    // cfmakeraw() clears PARMRK, so a slave that only the constructor has made raw does not pass
    // for a programmed port.
    return (settings.c_iflag & PARMRK) != 0 && (settings.c_cflag & CLOCAL) != 0 &&
           (settings.c_lflag & ICANON) == 0;
}

// Running out of time throws too, with ETIMEDOUT. Bytes that went before a failure stay written.
void PseudoTerminal::write(std::string_view bytes, std::chrono::milliseconds limit) const {
    if (!write_all(m_master.get(), bytes, limit)) {
        throw_errno("write to the master of " + m_slave_path);
    }
}

std::string PseudoTerminal::read(std::size_t count, std::chrono::milliseconds limit) const {
    std::string got;
    const auto end = Clock::now() + limit;
    while (got.size() < count && m_master) {
        const int left = left_ms(end);
        if (left <= 0) {
            break;
        }
        pollfd ready{m_master.get(), POLLIN, 0};
        // A timeout and an interrupting signal both go back to the top, where the deadline
        // decides.
        if (::poll(&ready, 1, left) <= 0) {
            continue;
        }
        char buffer[4096];
        // Never takes more than is still wanted, leaving the rest for the next call: a count of
        // 5000 asks for 4096 bytes first and, if all came, then for 904.
        const ssize_t n =
            ::read(m_master.get(), buffer, std::min(sizeof buffer, count - got.size()));
        // EAGAIN can come from a non-blocking master and is waited out. End of file or another
        // error, such as the EIO Linux gives once the slave side is closed, ends the read with
        // what came so far.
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

std::string PseudoTerminal::read_available(std::chrono::milliseconds quiet) const {
    std::string got;
    while (m_master) {
        pollfd ready{m_master.get(), POLLIN, 0};
        // The quiet time starts anew after each chunk, so it bounds the gaps between bytes and not
        // the whole call.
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

std::string PseudoTerminal::read_some(std::chrono::milliseconds within) const {
    pollfd ready{m_master.get(), POLLIN, 0};
    // Timeout, hang-up, failure and a closed master all give the same empty string.
    if (m_master && ::poll(&ready, 1, static_cast<int>(within.count())) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(m_master.get(), buffer, sizeof buffer);
        if (n > 0) {
            return std::string(buffer, static_cast<std::size_t>(n));
        }
    }
    return {};
}

} // namespace tp
