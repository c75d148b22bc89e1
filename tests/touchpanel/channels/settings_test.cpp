// The settings read from an environment: the ports' devices with their
// defaults, the interpreter, the stop wait and the trace, each with what
// chose it as the diagnostics say it.

#include "touchpanel/channels/settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tp {
namespace {

// An environment of the variables given, every other one unset.
Settings settings_of(const std::map<std::string, std::string>& environment) {
    return read_settings([&environment](const char* name) -> const char* {
        const auto it = environment.find(name);
        return it != environment.end() ? it->second.c_str() : nullptr;
    });
}

const PortDescription& host = port_described(PortRole::host);
const PortDescription& auxiliary = port_described(PortRole::auxiliary);

TEST(Settings, PortsComeFromTheirVariablesWithTheSerialDefaults) {
    const Settings settings =
        settings_of({{"TOUCHPANEL_COM1", "/dev/ttyUSB7"}, {"TOUCHPANEL_COM2", ""}});
    EXPECT_EQ(port_path(settings, host), "/dev/ttyUSB7");
    EXPECT_EQ(port_origin(settings, host), "TOUCHPANEL_COM1=/dev/ttyUSB7");
    EXPECT_EQ(port_path(settings, auxiliary), "/dev/ttyS1")
        << "an empty variable is as good as none";
    EXPECT_EQ(port_origin(settings, auxiliary), "/dev/ttyS1 (TOUCHPANEL_COM2 unset)");

    // The host's default is the machine's own first serial port, which the
    // tests do not name: the value expected is the port table's.
    const Settings unset = settings_of({});
    const std::string host_default(host.default_path);
    EXPECT_EQ(port_path(unset, host), host_default);
    EXPECT_EQ(port_origin(unset, host), host_default + " (TOUCHPANEL_COM1 unset)");
}

TEST(Settings, TheInterpreterIsComspecElseTheShell) {
    const Settings given = settings_of({{"COMSPEC", "/opt/shell"}});
    EXPECT_EQ(interpreter(given), "/opt/shell");
    EXPECT_EQ(interpreter_origin(given), "COMSPEC=/opt/shell");
    for (const Settings& none : {settings_of({}), settings_of({{"COMSPEC", ""}})}) {
        EXPECT_EQ(interpreter(none), "/bin/sh");
        EXPECT_EQ(interpreter_origin(none), "/bin/sh (COMSPEC unset)");
    }
}

TEST(Settings, TheStopWaitIsTakenAsGivenAndTheTraceIfNamed) {
    EXPECT_EQ(settings_of({}).stop_wait, std::nullopt);
    EXPECT_EQ(settings_of({{"TOUCHPANEL_STOP_WAIT", ""}}).stop_wait,
              std::optional<std::string>(""));
    EXPECT_EQ(settings_of({{"TOUCHPANEL_STOP_WAIT", " 60"}}).stop_wait,
              std::optional<std::string>(" 60"));
    EXPECT_EQ(settings_of({}).trace, "");
    EXPECT_EQ(settings_of({{"TOUCHPANEL_TRACE", "/tmp/t"}}).trace, "/tmp/t");
}

} // namespace
} // namespace tp
