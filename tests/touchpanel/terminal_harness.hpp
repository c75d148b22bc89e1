#pragma once
// A terminal on the in-memory devices, for tests of the terminal's logic.
//
// Script what the host, the auxiliary device and the touch panel send (with
// virtual times when they matter), then `run()`: the terminal starts up and
// polls until the script has nothing more to deliver, or until it stops.
// Afterwards inspect what reached the host, the console, the commands run,
// the bells and the ordered log of effects.

#include "channel_layer.hpp"
#include "memory_devices.hpp"
#include "terminal.hpp"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tp::testing {

// The host side of the conversation and the auxiliary device.
inline constexpr int host_port = 1;
inline constexpr int auxiliary_port = 2;
inline constexpr std::uint64_t ticks_per_15_seconds = 273;

struct TerminalHarness {
    MemoryDevices devices;
    ChannelLayer channels{devices};
    Terminal terminal{channels};
    // True when the terminal stopped by itself (run returned) rather than
    // running out of script.
    bool stopped = false;

    // Without a time, input arrives one tick after start-up, once the ports
    // are open, in the order it was scripted.
    static constexpr std::uint64_t after_start_up = 1;

    void host(std::string_view bytes, std::optional<std::uint64_t> at = {}) {
        devices.arrive(host_port, bytes, at.value_or(after_start_up));
    }
    void host_line(std::string_view line, std::optional<std::uint64_t> at = {}) {
        host(std::string(line) + "\r", at);
    }
    void auxiliary(std::string_view bytes, std::optional<std::uint64_t> at = {}) {
        devices.arrive(auxiliary_port, bytes, at.value_or(after_start_up));
    }
    void touch(std::string_view report, std::optional<std::uint64_t> at = {}) {
        devices.touch(report, at.value_or(after_start_up));
    }

    void run() {
        try {
            terminal.run();
            stopped = true;
        } catch (const ScriptEnd&) {
            stopped = false;
        }
    }

    // Bytes the terminal sent to the host.
    const std::string& to_host() const { return devices.sent(host_port); }
    std::string row(int number) const { return channels.console().row_text(number); }
    // A row without its trailing blanks.
    std::string row_trimmed(int number) const {
        std::string text = row(number);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
    // The first row that begins with `prefix`, without its trailing blanks;
    // empty when no row does (a report line or a stop notice, wherever the
    // cursor put it).
    std::string row_beginning(std::string_view prefix) const {
        for (int number = 1; number <= ConsoleModel::rows; ++number) {
            if (row(number).starts_with(prefix)) {
                return row_trimmed(number);
            }
        }
        return {};
    }
    CursorPosition cursor() const { return channels.console().cursor(); }
    // The screen names shown, in order ("SCR4" for "POP SCR4").
    std::vector<std::string> screens() const {
        std::vector<std::string> names;
        for (const auto& argv : devices.commands()) {
            const std::string& line = argv.back();
            names.push_back(line.starts_with("POP ") ? line.substr(4) : line);
        }
        return names;
    }
};


// The in-memory devices seen through a probe: every call goes on to the
// wrapped devices, and tests count the ones they care about or make one
// fail. `ProbedHarness` runs a terminal on them.
class DevicesProbe final : public Devices {
  public:
    // A terminal that keeps looking at its queues without waiting or taking
    // anything: thrown after this many looks in a row, so a spinning loop
    // fails its test instead of hanging it.
    static constexpr int spin_limit = 100000;
    class Spinning : public std::runtime_error {
      public:
        Spinning() : std::runtime_error("the terminal polls its queues without waiting") {}
    };

    explicit DevicesProbe(MemoryDevices& inner) : m_inner(inner) {}

    // Called before each console update; may throw.
    std::function<void()> before_console_update;
    // The port masks of the serial waits, in order.
    std::vector<unsigned> serial_waits;
    int queue_looks = 0;

    void serial_open(const SerialSettings& settings) override { m_inner.serial_open(settings); }
    ReceiveQueue& serial_queue(int port) override {
        ++queue_looks;
        if (++m_looks_in_a_row > spin_limit) {
            throw Spinning();
        }
        return m_inner.serial_queue(port);
    }
    void serial_send(int port, std::string_view bytes) override { m_inner.serial_send(port, bytes); }
    std::int32_t serial_transmit_free(int port) override { return m_inner.serial_transmit_free(port); }
    void serial_suspend(int port) override { m_inner.serial_suspend(port); }
    void serial_resume(int port) override { m_inner.serial_resume(port); }
    void serial_close(int port) override { m_inner.serial_close(port); }
    void wait_serial(unsigned port_mask) override {
        serial_waits.push_back(port_mask);
        m_looks_in_a_row = 0;
        m_inner.wait_serial(port_mask);
    }
    void device_open(std::string_view name) override { m_inner.device_open(name); }
    std::optional<std::uint8_t> device_read_byte() override {
        m_looks_in_a_row = 0;
        return m_inner.device_read_byte();
    }
    void device_close() override { m_inner.device_close(); }
    void console_update(ConsoleModel& model) override {
        if (before_console_update) {
            before_console_update();
        }
        m_inner.console_update(model);
    }
    bool console_redirected() override { return m_inner.console_redirected(); }
    std::optional<std::string> environment(std::string_view name) override { return m_inner.environment(name); }
    SpawnOutcome run_program(const std::vector<std::string>& argv, ConsoleModel& console) override {
        m_looks_in_a_row = 0;
        return m_inner.run_program(argv, console);
    }
    std::uint64_t clock_ticks() override { return m_inner.clock_ticks(); }
    bool take_break() override { return m_inner.take_break(); }
    bool terminate_requested() override { return m_inner.terminate_requested(); }
    void discard_typeahead() override { m_inner.discard_typeahead(); }
    void pause_briefly() override { m_inner.pause_briefly(); }
    void wait_for_key() override { m_inner.wait_for_key(); }

  private:
    MemoryDevices& m_inner;
    int m_looks_in_a_row = 0;
};

struct ProbedHarness {
    MemoryDevices devices;
    DevicesProbe probe{devices};
    ChannelLayer channels{probe};
    Terminal terminal{channels};
    bool stopped = false;

    void host_line(std::string_view line, std::uint64_t at = TerminalHarness::after_start_up) {
        devices.arrive(host_port, std::string(line) + "\r", at);
    }
    void run() {
        try {
            terminal.run();
            stopped = true;
        } catch (const ScriptEnd&) {
            stopped = false;
        }
    }
    std::string row_trimmed(int number) const {
        std::string text = channels.console().row_text(number);
        text.erase(text.find_last_not_of(' ') + 1);
        return text;
    }
};

} // namespace tp::testing
