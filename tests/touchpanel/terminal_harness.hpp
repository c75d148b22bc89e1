#pragma once
// A terminal on the in-memory devices, for tests of the terminal's logic.
//
// Script what the host, the auxiliary device and the touch panel send (with
// virtual times when they matter), then `run()`: the terminal starts up and
// polls until the script has nothing more to deliver, or until it stops.
// Afterwards inspect what reached the host, the console, the commands run,
// the bells and the ordered log of effects (console rows among them).

#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/memory/devices.hpp"
#include "touchpanel/terminal.hpp"

#include <string>
#include <vector>

namespace tp::testing {

// The host side of the conversation and the auxiliary device.
inline constexpr int host_port = 1;
inline constexpr int auxiliary_port = 2;
inline constexpr std::uint64_t ticks_per_15_seconds = 273;

struct TerminalHarness {
    // A terminal that keeps looking at its queues without waiting or taking
    // anything fails its test (`Spinning`) after this many looks in a row
    // instead of hanging it.
    static constexpr int spin_limit = 100000;

    MemoryDevices devices;
    ChannelLayer channels{devices.devices()};
    Terminal terminal{channels};

    TerminalHarness() { devices.set_spin_limit(spin_limit); }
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

} // namespace tp::testing
