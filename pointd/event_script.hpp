#pragma once
// The event script: a text stand-in for a touchscreen, read by
// `pointd --events FILE` so that pointd can be run and tested without
// hardware.
//
// One statement per line; "#" starts a comment, empty lines are skipped.
// First the device is declared, then its events follow:
//     name Scripted touchscreen     the device's name (optional)
//     abs ABS_X 0 4095              an absolute axis and its range
//     key BTN_TOUCH                 a key or button the device has
//     EV_ABS ABS_X 2047             an event: type, code, value
//     EV_SYN SYN_REPORT             (the value may be left out for EV_SYN)
//     wait 300                      pause so many milliseconds (0 to 60000)
// Types and codes are the kernel's names (EV_KEY, BTN_TOUCH, ABS_MT_SLOT...).
// Events are given as libevdev delivers them, the resynchronising events
// after a SYN_DROPPED included. A malformed line is a `ScriptError`.

#include "pointd/device_capabilities.hpp"
#include "pointd/input_event.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

namespace pointd {

class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ScriptName {
    std::string name;
};
struct ScriptAxis {
    std::uint16_t code = 0;
    AxisRange range;
};
struct ScriptKey {
    std::uint16_t code = 0;
};
struct ScriptWait {
    std::chrono::milliseconds duration{0};
};

// An empty or comment line gives std::monostate.
using ScriptLine =
    std::variant<std::monostate, ScriptName, ScriptAxis, ScriptKey, ScriptWait, InputEvent>;

ScriptLine parse_script_line(std::string_view line);

// Adds a declaration (name, abs or key) to the capabilities it describes;
// other lines change nothing.
void declare(DeviceCapabilities& caps, const ScriptLine& line);

inline bool is_declaration(const ScriptLine& line) {
    return std::holds_alternative<ScriptName>(line) || std::holds_alternative<ScriptAxis>(line) ||
           std::holds_alternative<ScriptKey>(line);
}

} // namespace pointd
