/*
 * Opens a set of serial adapters, gathers what arrives on them and turns the result into lines of
 * text. The constructor makes one record per adapter; a record has either an open descriptor or a
 * problem text, and both polling and printing go by that. Repeated calls to take() add to the byte
 * counts and the latest bytes, and can turn a working port into one with a problem. listen_lines()
 * reads the records without changing them.
 */
#include "setup/listen.hpp"

#include "tp/retry_eintr.hpp"
#include "tp/serial_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace setup {

namespace {

// Returns the reason the port is not usable, or an empty string with port.fd open. Each failure
// after the open closes the descriptor again, which also gives up the lock.
std::string open_port(ListenedPort& port) {
    const std::string& node = port.adapter->node;
    // O_NONBLOCK keeps the open from waiting for a carrier signal and lets a later read return
    // EAGAIN instead of blocking.
    port.fd.reset(tp::retry_eintr(
        [&] { return ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (!port.fd) {
        return std::string("cannot be opened: ") + std::strerror(errno);
    }
    // The settings are saved before anything is changed, as they are what gets put back later.
    if (::isatty(port.fd.get()) == 0 || ::tcgetattr(port.fd.get(), &port.saved) != 0) {
        port.fd.reset();
        return "is not a terminal device";
    }
    if (::flock(port.fd.get(), LOCK_EX | LOCK_NB) != 0) {
        port.fd.reset();
        return "is locked by another program";
    }
    // Done only with the lock held, so a port in use by a program that honours the lock is not
    // reprogrammed. Input queued before the new settings is then flushed and not counted.
    tp::PortProgramming programmed =
        tp::program_port(port.fd.get(), tp::serial_line_settings(port.saved));
    if (!programmed.took()) {
        ::tcsetattr(port.fd.get(), TCSANOW, &port.saved);
        port.fd.reset();
        return programmed.problem;
    }
    ::tcflush(port.fd.get(), TCIFLUSH);
    return {};
}

} // namespace

Listener::Listener(const std::vector<Adapter>& adapters) {
    m_ports.reserve(adapters.size());
    for (const Adapter& adapter : adapters) {
        ListenedPort& port = m_ports.emplace_back();
        // Only a pointer is kept, so the caller's vector must outlive the Listener and must not
        // reallocate.
        port.adapter = &adapter;
        port.problem = adapter.console ? "is the machine's console: not opened" : open_port(port);
    }
}

Listener::~Listener() {
    for (ListenedPort& port : m_ports) {
        if (port.fd) {
            ::tcsetattr(port.fd.get(), TCSANOW, &port.saved);
        }
    }
}

void Listener::take(int timeout_ms, const std::vector<int>& wake_fds) {
    // Entry i of wanted belongs to owners[i]; the wake descriptors come after the ports, so the
    // loop below never reads them.
    std::vector<pollfd> wanted;
    std::vector<ListenedPort*> owners;
    for (ListenedPort& port : m_ports) {
        if (port.fd) {
            wanted.push_back(pollfd{port.fd.get(), POLLIN, 0});
            owners.push_back(&port);
        }
    }
    for (const int wake_fd : wake_fds) {
        wanted.push_back(pollfd{wake_fd, POLLIN, 0});
    }
    if (tp::retry_eintr([&] { return ::poll(wanted.data(), wanted.size(), timeout_ms); }) <= 0) {
        return;
    }
    for (std::size_t i = 0; i < owners.size(); ++i) {
        ListenedPort& port = *owners[i];
        // Hang-ups and errors also lead to a read, since its result is what closes the port.
        if ((wanted[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        std::array<char, 512> bytes{};
        const ssize_t got = ::read(port.fd.get(), bytes.data(), bytes.size());
        if (got > 0) {
            port.bytes += static_cast<std::uint64_t>(got);
            port.recent.append(bytes.data(), static_cast<std::size_t>(got));
            // With 30 bytes kept and 25 new ones the text is 55 long, so the first 15 go and 40
            // stay.
            if (port.recent.size() > Listener::recent_bytes) {
                port.recent.erase(0, port.recent.size() - Listener::recent_bytes);
            }
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            port.problem = "hung up (unplugged?)";
            ::tcsetattr(port.fd.get(), TCSANOW, &port.saved);
            port.fd.reset();
        }
    }
}

std::vector<std::string> listen_lines(const Listener& listener, std::size_t host, std::size_t aux) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < listener.ports().size(); ++i) {
        const ListenedPort& port = listener.ports()[i];
        // Numbers start at 1, so 0 matches no adapter; if both numbers are equal, HOST is shown.
        const std::string mark = i + 1 == host ? "HOST " : i + 1 == aux ? "AUX  " : "     ";
        std::string line = mark + std::to_string(i + 1) + "  " + port.adapter->name + "  ";
        if (!port.problem.empty()) {
            line += port.problem;
        } else {
            line += std::to_string(port.bytes) + " bytes";
            if (!port.recent.empty()) {
                line += ": " + port.recent;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace setup
