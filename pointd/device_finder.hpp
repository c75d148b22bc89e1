#pragma once
// Finds the touchscreen pointd reads: by path, by name, or the first one.
//
// Candidates for a name or the automatic choice are the event devices in
// /dev/input (event0, event1, ... in number order). By path: the path must
// open and be a touchscreen. By name: the first device whose name is exactly
// the given one, and it must be a touchscreen. Automatic: the first
// touchscreen that is not a touchpad (see device_capabilities.hpp). Devices
// that cannot be opened are passed over; when nothing is found the
// `PointdError` says so and, if some devices could not be opened for lack of
// permission, says that too.

#include "pointd/evdev_device.hpp"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace pointd {

struct DeviceChoice {
    enum class By { path, name, automatic };
    By by = By::automatic;
    std::string value;
};

std::unique_ptr<EvdevDevice> find_device(const DeviceChoice& choice);

// The event device paths in `directory`, in number order.
std::vector<std::string> event_device_paths(const std::string& directory = "/dev/input");

// One line per event device: path, name, and what it is to pointd.
void list_devices(std::ostream& out);

} // namespace pointd
