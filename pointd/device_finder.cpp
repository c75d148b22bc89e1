#include "pointd/device_finder.hpp"

#include "pointd/errors.hpp"
#include "tp/escaped_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pointd {
namespace {

const std::string not_touch_text =
    " is not a touchscreen: it needs absolute X and Y with BTN_TOUCH, or multitouch slots";

// The number after "event", or nothing for other names.
std::optional<unsigned long> event_number(std::string_view file_name) {
    constexpr std::string_view prefix = "event";
    // At most nine digits are taken, so the number stays within 999999999 and fits even a 32-bit
    // unsigned long.
    if (!file_name.starts_with(prefix) || file_name.size() == prefix.size() ||
        file_name.size() > prefix.size() + 9) {
        return std::nullopt;
    }
    unsigned long number = 0;
    for (const char c : file_name.substr(prefix.size())) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + static_cast<unsigned long>(c - '0');
    }
    return number;
}

// The counts cover only the devices tried before the scan stopped, so they describe the whole
// directory only when `found` is null.
struct Scan {
    std::unique_ptr<EvdevDevice> found;
    int candidates = 0;
    int refused = 0;
};

// Opens one device at a time; a device that is not accepted is closed when `device` goes out of
// scope, before the next is opened.
template <typename Accept> Scan scan_devices(Accept accept) {
    Scan scan;
    for (const std::string& path : event_device_paths()) {
        ++scan.candidates;
        try {
            auto device = EvdevDevice::open(path);
            if (accept(*device)) {
                scan.found = std::move(device);
                return scan;
            }
        } catch (const PointdError& error) {
            // Other failures, such as a device unplugged since the listing, are passed over
            // without being counted as refused.
            if (error.error() == EACCES || error.error() == EPERM) {
                ++scan.refused;
            }
        }
    }
    return scan;
}

std::string refused_note(const Scan& scan) {
    if (scan.refused == 0) {
        return "";
    }
    return "; " + std::to_string(scan.refused) +
           " of them could not be opened for lack of permission (run pointd as root or as a "
           "member of the group that owns /dev/input/event*, usually 'input')";
}

// An error from opening goes straight to the caller, because no other device could stand in for an
// explicit path.
std::unique_ptr<EvdevDevice> find_by_path(const std::string& path) {
    auto device = EvdevDevice::open(path);
    if (!touch_geometry(device->capabilities())) {
        throw PointdError(device->description() + not_touch_text);
    }
    return device;
}

std::unique_ptr<EvdevDevice> find_by_name(const std::string& name) {
    Scan scan = scan_devices([&](const EvdevDevice& d) { return d.capabilities().name == name; });
    if (!scan.found) {
        throw PointdError("no input device is named \"" + tp::escaped(name) +
                          "\" (pointd --list shows them)" + refused_note(scan));
    }
    if (!touch_geometry(scan.found->capabilities())) {
        throw PointdError(scan.found->description() + not_touch_text);
    }
    return std::move(scan.found);
}

std::unique_ptr<EvdevDevice> find_automatically() {
    Scan scan =
        scan_devices([](const EvdevDevice& d) { return suits_automatic_choice(d.capabilities()); });
    if (!scan.found) {
        throw PointdError("no touchscreen found among the " + std::to_string(scan.candidates) +
                          " input devices in /dev/input" + refused_note(scan));
    }
    return std::move(scan.found);
}

} // namespace

std::unique_ptr<EvdevDevice> find_device(const DeviceChoice& choice) {
    switch (choice.by) {
    case DeviceChoice::By::path:
        return find_by_path(choice.value);
    case DeviceChoice::By::name:
        return find_by_name(choice.value);
    case DeviceChoice::By::automatic:
        break;
    }
    return find_automatically();
}

std::vector<std::string> event_device_paths(const std::string& directory) {
    // Sorting on the number puts event2 before event10, which sorting by path would reverse.
    std::vector<std::pair<unsigned long, std::string>> numbered;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string file_name = entry.path().filename().string();
        if (const auto number = event_number(file_name)) {
            numbered.emplace_back(*number, entry.path().string());
        }
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> paths;
    for (auto& [number, path] : numbered) {
        paths.push_back(std::move(path));
    }
    return paths;
}

void list_devices(std::ostream& out) {
    const auto paths = event_device_paths();
    if (paths.empty()) {
        out << "no input event devices in /dev/input\n";
    }
    for (const std::string& path : paths) {
        // The try block sits inside the loop so that a device that fails to open costs only its
        // own line.
        try {
            const auto device = EvdevDevice::open(path);
            out << device->description() << ": " << describe_capabilities(device->capabilities());
            if (device->capabilities().pointer_property && touch_geometry(device->capabilities())) {
                out << " (never chosen automatically)";
            }
            out << "\n";
        } catch (const PointdError& error) {
            out << error.what() << "\n";
        }
    }
}

} // namespace pointd
