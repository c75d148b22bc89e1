#pragma once
// The wait of the Linux devices, and the clock of the channel layer
// (devices.hpp): CLOCK_MONOTONIC, the break key and a terminate request
// from the signals, and the wait for the serial ports. When the program
// waits for a line of a
// serial port, a POINT report, room in a port's transmit queue, a key or a
// pause, it blocks in one poll() over what it waits for, the wake
// descriptor of the signals (linux/signals.hpp) and every open serial port
// that is listening. The ports' receive queues are filled here, on the
// program's own thread, while it waits; between waits the kernel holds what
// arrives (a terminal device keeps several kilobytes). Three waits are
// elsewhere: the open of a POINT FIFO blocks in open() until its writer
// comes (linux/point_device.hpp; a thread of its own announces a long one),
// a command's end is waited for on its pidfd (linux/command.hpp), and a
// write to the screen waits for room in write_all (posix_call.hpp).
//
// Bytes of a port that the wait is not for are taken into its queue as they
// arrive, all of them: what does not fit is thrown away and the queue's
// overflow mark set (LinuxSerialPort::take_input). A port the wait is for
// gives no more than fits, so the program that keeps reading a port loses
// nothing however its bytes are split; the wait ends once such a port has a
// byte queued or has hung up.
//
// A fired wake descriptor is drained and ends the wait; the caller looks at
// the flags (break key, terminate request) itself. One that fired only
// because a child ended (SIGCHLD) does not end it: the wait runs the
// reaper it was given (`reap_children_with`) and goes on waiting, so what a
// command left behind is reaped as it ends, not left a zombie. So does one
// that fired because the program went on after a stop: the devices' modes
// are put back (`after_a_stop`) and the wait goes on.

#include "touchpanel/channels/devices.hpp"
#include "touchpanel/channels/linux/signals.hpp"
#include "touchpanel/channels/serial_ports.hpp"

#include <array>
#include <functional>

namespace tp {

class LinuxSerialPort;

class LinuxWait final : public Clock {
  public:
    explicit LinuxWait(LinuxSignals& signals) : m_signals(signals) {}

    std::uint64_t ticks() override;
    std::uint64_t milliseconds() override;
    bool take_break() override { return m_signals.take_break(); }
    bool terminate_requested() override { return m_signals.terminate_requested(); }
    // At once when a port in `port_mask` has a byte queued or hung up, the
    // break key is pending or a terminate request; else `until` for them.
    void wait_serial(unsigned port_mask) override;

    const LinuxSignals& signals() const { return m_signals; }

    // The serial port while it is open; nullptr once it is closed.
    void set_port(const PortDescription& described, LinuxSerialPort* port) {
        m_ports[port_index(described.number)] = port;
    }
    // What runs when a child has ended; nothing until this is called.
    void reap_children_with(void (*reap)()) { m_reap = reap; }
    // What runs when the program goes on after a stop (SIGCONT): it puts
    // the devices' modes back. Looked at on every pass of a wait.
    void after_a_stop(std::function<void()> put_back) { m_put_back = std::move(put_back); }

    // Waits until `fd` reports one of `events` (or an error or hang-up), a
    // port in `ports_waited` (bits from port_bit) has a byte or hung up, the
    // wake descriptor fires, or `timeout_ms` passes (below 0: no limit).
    // `fd` may be -1. Returns what `fd` reported, 0 when something else
    // ended the wait. The time limit holds however often poll() returns.
    short until(int fd, short events, int timeout_ms, unsigned ports_waited = 0);

  private:
    bool serial_ready(unsigned port_mask) const;

    LinuxSignals& m_signals;
    std::array<LinuxSerialPort*, serial_ports.size()> m_ports{};
    void (*m_reap)() = nullptr;
    std::function<void()> m_put_back;
};

} // namespace tp
