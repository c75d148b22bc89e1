#pragma once
// What the terminal takes from its environment. `main` reads it once, at
// start-up, and hands the one value to the devices, the logic and the dry
// run; nothing else reads the environment for these names.

#include "touchpanel/channels/serial_ports.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

struct Settings {
    // The ports' variables (TOUCHPANEL_COM1, TOUCHPANEL_COM2) in the order
    // of `serial_ports`, as given; empty when unset or empty.
    std::array<std::string, serial_ports.size()> port_variables{};
    // COMSPEC, the interpreter that runs the commands; empty when unset or
    // empty.
    std::string comspec{};
    // TOUCHPANEL_STOP_WAIT as given; nullopt when unset. Its meaning is the
    // logic's (stop_wait.hpp).
    std::optional<std::string> stop_wait{};
    // TOUCHPANEL_TRACE, the trace file; empty when unset or empty.
    std::string trace{};
};

// The settings from an environment: `variable` gives a variable's value,
// nullptr when it is unset.
Settings read_settings(const std::function<const char*(const char* name)>& variable);

// The device a port opens: its variable, else its default path.
std::string port_path(const Settings& settings, const PortDescription& port);
// Where that path came from, as the diagnostics say it:
// "TOUCHPANEL_COM1=/dev/ttyUSB0" or "/dev/ttyS0 (TOUCHPANEL_COM1 unset)".
std::string port_origin(const Settings& settings, const PortDescription& port);
// The interpreter (COMSPEC, else /bin/sh), and the same with what chose it:
// "COMSPEC=/bin/bash" or "/bin/sh (COMSPEC unset)".
std::string interpreter(const Settings& settings);
std::string interpreter_origin(const Settings& settings);

} // namespace tp
