#include "touchpanel/channels/linux/serial_port.hpp"

#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/linux/open_failure.hpp"
#include "touchpanel/channels/linux/operator_terminal.hpp"
#include "touchpanel/channels/linux/posix_call.hpp"
#include "tp/serial_line.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tp {

namespace {

// Fault 68, with what went wrong in words that follow the port's name.
[[noreturn]] void no_such_port(std::string reason) {
    throw Fault(fault_code::device_unavailable, std::move(reason));
}

// An open that fails for want of memory or of a descriptor is no missing port.
int open_failure_fault(int error) {
    return error == ENOMEM || error == EMFILE || error == ENFILE ? fault_code::out_of_memory
                                                                 : fault_code::device_unavailable;
}

} // namespace

UniqueFd take_serial_device(const std::string& path) {
    UniqueFd fd(retry_eintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK); }));
    if (!fd) {
        const int error = errno;
        const int code = open_failure_fault(error);
        if (code != fault_code::device_unavailable) {
            throw Fault(code, "cannot be opened: " + std::string(std::strerror(error)));
        }
        no_such_port(open_failure(error, path));
    }
    if (::isatty(fd.get()) == 0) {
        no_such_port("is not a terminal device");
    }
    if (is_operator_terminal(fd.get())) {
        no_such_port("is the console's own terminal: it cannot be a serial port too");
    }
    if (retry_eintr([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
        no_such_port(errno == EWOULDBLOCK ? in_use_failure(path) : setup_failure(errno));
    }
    return fd;
}

LinuxSerialPort::LinuxSerialPort(const std::string& path, LinuxWait& wait)
    : m_wait(wait), m_signals(wait.signals()), m_fd(take_serial_device(path)) {
    if (::tcgetattr(m_fd.get(), &m_original) != 0) {
        no_such_port(setup_failure(errno));
    }
    m_settings = serial_line_settings(m_original);
    ::ioctl(m_fd.get(), TIOCEXCL);
    m_restore.arm(m_fd.get(), m_original);
    // A port that refuses the settings, or quietly holds others, cannot
    // serve the line; the destructor does not run, so put it back here.
    if (PortProgramming programmed = program_port(m_fd.get(), m_settings); !programmed.took()) {
        ::tcsetattr(m_fd.get(), TCSANOW, &m_original);
        m_restore.disarm();
        ::ioctl(m_fd.get(), TIOCNXCL);
        no_such_port(std::move(programmed.problem));
    }
    set_modem_lines(TIOCM_DTR | TIOCM_RTS, LineLevel::raised);
    ::tcflush(m_fd.get(), TCIFLUSH);
    serial_icounter_struct counts{};
    if (::ioctl(m_fd.get(), TIOCGICOUNT, &counts) == 0) {
        m_counts_overruns = true;
        m_overruns = static_cast<std::uint64_t>(counts.overrun) +
                     static_cast<std::uint64_t>(counts.buf_overrun);
    }
}

LinuxSerialPort::~LinuxSerialPort() {
    close();
}

void LinuxSerialPort::program() {
    PortProgramming programmed = program_port(m_fd.get(), m_settings);
    if (programmed.device_gone()) {
        // An adapter unplugged while the port was suspended: the next read
        // meets the hang-up, as it would have without the suspension.
        m_queue.set_hang_up();
    } else if (!programmed.took()) {
        no_such_port(std::move(programmed.problem));
    }
}

void LinuxSerialPort::put_settings_back() {
    // Runs while the console's and the other port's modes are put back too:
    // it raises nothing; a port that no longer takes the settings is met
    // when it is next programmed, a port gone at its next read.
    if (m_fd && !m_suspended && program_port(m_fd.get(), m_settings).device_gone()) {
        m_queue.set_hang_up();
    }
}

void LinuxSerialPort::set_modem_lines(int lines, LineLevel level) {
    // A pseudo-terminal has no modem lines (ENOTTY, EINVAL): nothing to do.
    ::ioctl(m_fd.get(), level == LineLevel::raised ? TIOCMBIS : TIOCMBIC, &lines);
}

void LinuxSerialPort::drain_output() {
    while (::tcdrain(m_fd.get()) != 0 && errno == EINTR) {
        if (m_signals.terminate_requested()) {
            return;
        }
    }
}

int LinuxSerialPort::watch_fd() const {
    return m_fd && !m_suspended && !m_queue.hung_up() ? m_fd.get() : -1;
}

void LinuxSerialPort::take_ready_input(short revents, Overflow overflow) {
    if (watch_fd() < 0) {
        return;
    }
    if (read_device(overflow) == Intake::drained &&
        (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        m_queue.set_hang_up();
    }
}

void LinuxSerialPort::take_input(Overflow overflow) {
    if (watch_fd() >= 0) {
        read_device(overflow);
    }
}

LinuxSerialPort::Intake LinuxSerialPort::read_device(Overflow overflow) {
    std::array<char, 1024> raw{};
    for (;;) {
        std::size_t wanted = raw.size();
        if (overflow == Overflow::keep_in_device) {
            // Every byte read decodes to at most one queued byte.
            wanted = std::min(wanted, m_queue.room());
            if (wanted == 0) {
                return Intake::queue_full;
            }
        }
        const ssize_t got = system_calls().read(m_fd.get(), raw.data(), wanted);
        if (got > 0) {
            const std::string_view bytes(raw.data(), static_cast<std::size_t>(got));
            if (m_decoder.plain(bytes)) {
                store_plain(bytes);
            } else {
                m_decoder.decode(bytes, m_decoded);
                store(m_decoded);
            }
            // A terminal device gives all it holds up to the size asked for:
            // a short read leaves nothing (what comes later, the next poll()
            // reports).
            if (static_cast<std::size_t>(got) < wanted) {
                return Intake::drained;
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Intake::drained;
        }
        // End of file (a hung-up terminal) or an I/O error (a closed
        // pseudo-terminal master, an unplugged adapter).
        m_queue.set_hang_up();
        return Intake::hung_up;
    }
}

bool LinuxSerialPort::overrun_seen() {
    if (!m_counts_overruns) {
        return false;
    }
    serial_icounter_struct counts{};
    if (::ioctl(m_fd.get(), TIOCGICOUNT, &counts) != 0) {
        return false;
    }
    const std::uint64_t overruns =
        static_cast<std::uint64_t>(counts.overrun) + static_cast<std::uint64_t>(counts.buf_overrun);
    const bool seen = overruns != m_overruns;
    m_overruns = overruns;
    return seen;
}

void LinuxSerialPort::store(std::vector<ReceivedByte>& bytes) {
    // An overrun lost bytes somewhere in this batch; its last byte carries
    // the error (or the next batch's, when this one decoded to nothing).
    m_overrun_pending = overrun_seen() || m_overrun_pending;
    if (m_overrun_pending && !bytes.empty()) {
        bytes.back().line_error = true;
        m_overrun_pending = false;
    }
    std::string run;
    run.reserve(bytes.size());
    for (const ReceivedByte& received : bytes) {
        if (!received.line_error) {
            run.push_back(static_cast<char>(received.byte));
            continue;
        }
        m_queue.push(run);
        run.clear();
        m_queue.push_with_line_error(received.byte);
    }
    m_queue.push(run);
    bytes.clear();
}

void LinuxSerialPort::store_plain(std::string_view bytes) {
    m_overrun_pending = overrun_seen() || m_overrun_pending;
    if (m_overrun_pending && !bytes.empty()) {
        m_queue.push(bytes.substr(0, bytes.size() - 1));
        m_queue.push_with_line_error(static_cast<std::uint8_t>(bytes.back()));
        m_overrun_pending = false;
        return;
    }
    m_queue.push(bytes);
}

void LinuxSerialPort::send(std::string_view bytes) {
    while (m_fd && !m_queue.hung_up() && !bytes.empty()) {
        const ssize_t written = system_calls().write(m_fd.get(), bytes.data(), bytes.size());
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The transmit queue is full: wait for room, receiving meanwhile.
            const short revents = errno == EINTR ? 0 : m_wait.until(m_fd.get(), POLLOUT, -1);
            if (m_signals.terminate_requested()) {
                throw TerminateRequest();
            }
            if ((revents & POLLOUT) != 0 || (revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
                continue;
            }
        }
        m_queue.set_hang_up();
    }
}

std::int32_t LinuxSerialPort::transmit_free() const {
    int queued = 0;
    if (!m_fd || ::ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0 || queued < 0) {
        return transmit_capacity;
    }
    return queued >= transmit_capacity ? 0 : transmit_capacity - queued;
}

void LinuxSerialPort::suspend() {
    if (!m_fd) {
        return;
    }
    // From now on no wait reads the device, so nothing reaches the queue.
    m_suspended = true;
    drain_output();
    set_modem_lines(TIOCM_RTS, LineLevel::dropped);
    discard_input();
}

void LinuxSerialPort::resume() {
    if (!m_fd) {
        return;
    }
    program();
    set_modem_lines(TIOCM_DTR | TIOCM_RTS, LineLevel::raised);
    discard_input();
    // Overruns while nobody listened are part of the discarded input.
    overrun_seen();
    m_overrun_pending = false;
    m_suspended = false;
}

void LinuxSerialPort::discard_input() {
    ::tcflush(m_fd.get(), TCIFLUSH);
    m_decoder.reset();
    m_queue.clear();
}

void LinuxSerialPort::close() {
    if (!m_fd) {
        return;
    }
    drain_output();
    set_modem_lines(TIOCM_DTR | TIOCM_RTS, LineLevel::dropped);
    ::tcsetattr(m_fd.get(), TCSANOW, &m_original);
    m_restore.disarm();
    ::ioctl(m_fd.get(), TIOCNXCL);
    ::flock(m_fd.get(), LOCK_UN);
    m_fd.reset();
}

} // namespace tp
