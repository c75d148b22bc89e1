/*
 * Turns environment values into the paths and texts the terminal uses. `read_settings` copies the
 * values once through the lookup it is given. The other functions work from that copy alone and
 * put a default in place of an empty value only when asked, so the path and the text about its
 * origin follow the same choice.
 */
#include "touchpanel/channels/settings.hpp"

namespace tp {

namespace {

// A variable's value; empty for one unset or empty.
std::string given(const std::function<const char*(const char* name)>& variable,
                  std::string_view name) {
    const char* value = variable(std::string(name).c_str());
    // Unset has to be caught here: a std::string must not be built from a null pointer.
    return value != nullptr ? std::string(value) : std::string();
}

} // namespace

Settings read_settings(const std::function<const char*(const char* name)>& variable) {
    Settings settings;
    for (std::size_t at = 0; at < serial_ports.size(); ++at) {
        settings.port_variables[at] = given(variable, serial_ports[at].variable);
    }
    settings.comspec = given(variable, "COMSPEC");
    // Read without `given`, because here a variable set to nothing is kept as an empty string,
    // distinct from an unset one.
    if (const char* stop_wait = variable("TOUCHPANEL_STOP_WAIT"); stop_wait != nullptr) {
        settings.stop_wait = stop_wait;
    }
    settings.trace = given(variable, "TOUCHPANEL_TRACE");
    return settings;
}

std::string port_path(const Settings& settings, const PortDescription& port) {
    const std::string& given = settings.port_variables[port_index(port.number)];
    return given.empty() ? std::string(port.default_path) : given;
}

std::string port_origin(const Settings& settings, const PortDescription& port) {
    const std::string path = port_path(settings, port);
    if (!settings.port_variables[port_index(port.number)].empty()) {
        return std::string(port.variable) + "=" + path;
    }
    return path + " (" + std::string(port.variable) + " unset)";
}

std::string interpreter(const Settings& settings) {
    return settings.comspec.empty() ? "/bin/sh" : settings.comspec;
}

std::string interpreter_origin(const Settings& settings) {
    return settings.comspec.empty() ? "/bin/sh (COMSPEC unset)" : "COMSPEC=" + settings.comspec;
}

} // namespace tp
