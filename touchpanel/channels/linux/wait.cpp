#include "touchpanel/channels/linux/wait.hpp"

#include "touchpanel/channels/linux/clock.hpp"
#include "touchpanel/channels/linux/posix_call.hpp"
#include "touchpanel/channels/linux/serial_port.hpp"
#include "tp/clock.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace tp {

std::uint64_t LinuxWait::ticks() {
    return monotonic_ticks();
}

std::uint64_t LinuxWait::milliseconds() {
    return monotonic_milliseconds();
}

bool LinuxWait::serial_ready(unsigned port_mask) const {
    if (m_signals.terminate_requested() || m_signals.break_pending()) {
        return true;
    }
    for (std::size_t at = 0; at < m_ports.size(); ++at) {
        if ((port_mask & port_bit(serial_ports[at])) != 0 && m_ports[at] != nullptr &&
            (!m_ports[at]->queue().empty() || m_ports[at]->queue().hung_up())) {
            return true;
        }
    }
    return false;
}

void LinuxWait::wait_serial(unsigned port_mask) {
    // The wake descriptor is drained only when the wait sees it fire: one
    // posted before this check (by a signal already looked at) ends the
    // wait early, which callers allow for; one posted after it is not lost.
    if (serial_ready(port_mask)) {
        return;
    }
    until(-1, 0, -1, port_mask);
}

short LinuxWait::until(int fd, short events, int timeout_ms, unsigned ports_waited) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    constexpr std::size_t none = 0;
    for (;;) {
        if (m_put_back && m_signals.take_continued()) {
            m_put_back();
        }
        int left = -1;
        if (timeout_ms >= 0) {
            left = milliseconds_until(deadline);
        }
        // The wake descriptor first, then what is waited for, then the ports
        // that listen: a port that is closed, suspended or hung up is left
        // out, as poll() would report a hang-up for ever.
        std::array<pollfd, 2 + serial_ports.size()> fds{};
        std::size_t count = 0;
        fds[count++] = {m_signals.wake_fd(), POLLIN, 0};
        const std::size_t target = fd >= 0 ? count : none;
        if (fd >= 0) {
            fds[count++] = {fd, events, 0};
        }
        std::array<std::size_t, serial_ports.size()> port_at{};
        port_at.fill(none);
        for (std::size_t at = 0; at < m_ports.size(); ++at) {
            if (m_ports[at] != nullptr && m_ports[at]->watch_fd() >= 0) {
                port_at[at] = count;
                fds[count++] = {m_ports[at]->watch_fd(), POLLIN, 0};
            }
        }
        const int ready = system_calls().poll(fds.data(), count, left);
        if (ready < 0 && errno == EINTR) {
            // An interrupting signal has written the wake descriptor as
            // well: the next pass finds it.
            continue;
        }
        if (ready < 0) {
            return 0;
        }
        if (ready == 0) {
            return 0;
        }
        bool done = false;
        for (std::size_t at = 0; at < m_ports.size(); ++at) {
            if (port_at[at] == none || fds[port_at[at]].revents == 0) {
                continue;
            }
            LinuxSerialPort& port = *m_ports[at];
            const bool waited = (ports_waited & port_bit(serial_ports[at])) != 0;
            port.take_ready_input(fds[port_at[at]].revents,
                                  waited ? LinuxSerialPort::Overflow::keep_in_device
                                         : LinuxSerialPort::Overflow::throw_away);
            done = done || (waited && (!port.queue().empty() || port.queue().hung_up()));
        }
        if ((fds[0].revents & POLLIN) != 0) {
            drain_wake_fd(m_signals.wake_fd());
            const bool children = m_signals.take_children_ended();
            if (children && m_reap != nullptr) {
                m_reap();
            }
            done =
                done || !children || m_signals.break_pending() || m_signals.terminate_requested();
        }
        if (target != none && fds[target].revents != 0) {
            return fds[target].revents;
        }
        if (done) {
            return 0;
        }
        // Checked on every pass, not only when poll() finds nothing: a
        // descriptor that keeps reporting (a port that stays readable, a
        // hang-up reported again and again) must not keep the wait past
        // its limit.
        if (timeout_ms >= 0 && milliseconds_until(deadline) == 0) {
            return 0;
        }
    }
}

} // namespace tp
