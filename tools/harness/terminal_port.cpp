#include "tools/harness/terminal_port.hpp"

#include "tools/harness/posix_io.hpp"
#include "tp/write_all.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <chrono>

namespace tp::harness {

using namespace std::chrono_literals;

TerminalPort::TerminalPort() : m_pty(SlaveSettings::raw) {
    m_pty.make_nonblocking();
    int on = 1;
    if (::ioctl(m_pty.master(), TIOCPKT, &on) != 0) {
        throw_errno("cannot put a pseudo-terminal into packet mode");
    }
}

std::string TerminalPort::receive() {
    std::string bytes;
    std::array<char, 4096> packet{};
    for (;;) {
        // In packet mode every read gives one packet: a status byte alone,
        // or TIOCPKT_DATA followed by data.
        const ssize_t n =
            retry_eintr([&] { return ::read(m_pty.master(), packet.data(), packet.size()); });
        if (n <= 0) {
            // Nothing waiting (EAGAIN), or EIO while no program holds the slave.
            return bytes;
        }
        const auto status = static_cast<unsigned char>(packet[0]);
        if (status == TIOCPKT_DATA) {
            bytes.append(packet.data() + 1, static_cast<std::size_t>(n - 1));
        } else if ((status & TIOCPKT_FLUSHREAD) != 0) {
            ++m_flushes;
        }
    }
}

bool TerminalPort::send(std::string_view bytes) {
    return tp::write_all(m_pty.master(), bytes, 2000ms);
}

} // namespace tp::harness
