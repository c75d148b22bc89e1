/*
 * Builds the list of serial ports by walking the tty class directory and gathering each port's
 * facts from sysfs links, small text files and the links under the device directory. File system
 * errors go into error codes and leave fields empty or end a walk early. The sorted list is also
 * what find_named counts in when a user gives a number.
 */
#include "setup/adapters.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace setup {

namespace fs = std::filesystem;

namespace {

// How far above the port's device its USB device may lie (interface, then
// the device; a hub or two more for safety).
constexpr int max_levels = 6;

// Gives an empty string when the file is missing or cannot be read, which is how absent attributes
// become empty fields.
std::string first_line(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> console_names(const Roots& roots) {
    std::ifstream in(fs::path(roots.sysfs) / "class/tty/console/active");
    std::vector<std::string> names;
    for (std::string name; in >> name;) {
        names.push_back(name);
    }
    return names;
}

// The links in `directory` that lead to `node`.
std::vector<std::string> links_to(const fs::path& directory, const fs::path& node) {
    std::vector<std::string> links;
    std::error_code error;
    // Both sides are resolved before comparing, since a link may hold a relative target such as
    // ../../ttyUSB0.
    const fs::path target = fs::weakly_canonical(node, error);
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_symlink(ignored) && fs::weakly_canonical(it->path(), ignored) == target) {
            links.push_back(it->path().string());
        }
    }
    std::sort(links.begin(), links.end());
    return links;
}

// Resolves the link first, because the parents of the unresolved path are class directories, not
// parent devices. From .../1-2/1-2:1.0/ttyUSB0 it climbs two levels to 1-2, which holds idVendor.
// The starting directory counts as a level, so at most five parents are looked at.
void read_usb_device(const fs::path& device, Adapter& adapter) {
    std::error_code error;
    fs::path at = fs::canonical(device, error);
    for (int level = 0; !error && level < max_levels && at.has_relative_path();
         ++level, at = at.parent_path()) {
        if (fs::exists(at / "idVendor", error)) {
            adapter.vendor = first_line(at / "manufacturer");
            adapter.product = first_line(at / "product");
            adapter.serial = first_line(at / "serial");
            adapter.usb_id = first_line(at / "idVendor") + ":" + first_line(at / "idProduct");
            return;
        }
    }
}

} // namespace

std::vector<Adapter> find_adapters(const Roots& roots) {
    const std::vector<std::string> consoles = console_names(roots);
    std::vector<Adapter> adapters;
    std::error_code error;
    const fs::path ttys = fs::path(roots.sysfs) / "class/tty";
    for (fs::directory_iterator it(ttys, error), end; !error && it != end; it.increment(error)) {
        const fs::path entry = it->path();
        std::error_code ignored;
        if (!fs::exists(entry / "device", ignored)) {
            continue;
        }
        // Only a type of "0" drops the port; one without a type file is kept.
        if (fs::exists(entry / "type", ignored) && first_line(entry / "type") == "0") {
            continue;
        }
        Adapter adapter;
        adapter.name = entry.filename().string();
        adapter.node = (fs::path(roots.dev) / adapter.name).string();
        adapter.by_id = links_to(fs::path(roots.dev) / "serial/by-id", adapter.node);
        adapter.by_path = links_to(fs::path(roots.dev) / "serial/by-path", adapter.node);
        // Only the link's last component matters: a target ending in drivers/ftdi_sio gives
        // ftdi_sio. A failed read gives an empty path.
        const fs::path driver = fs::read_symlink(entry / "device/driver", ignored);
        adapter.driver = driver.empty() ? "" : driver.filename().string();
        read_usb_device(entry / "device", adapter);
        adapter.console =
            std::find(consoles.begin(), consoles.end(), adapter.name) != consoles.end();
        adapter.holders = tp::device_holders(adapter.node);
        adapters.push_back(std::move(adapter));
    }
    // Directory order is unspecified, so sorting keeps the numbers stable while the set of ports
    // is the same. Names compare as text: ttyS10 comes before ttyS2.
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.name < b.name; });
    return adapters;
}

// The result points into the caller's vector and is valid only while that stays unchanged.
const Adapter* find_named(const std::vector<Adapter>& adapters, const std::string& name) {
    // One to three digits are taken as a number and never compared with names. The length limit
    // keeps stoul from overflowing; "0" or a number past the end gives nullptr.
    if (!name.empty() &&
        std::all_of(name.begin(), name.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; }) &&
        name.size() < 4) {
        const std::size_t number = std::stoul(name);
        return number >= 1 && number <= adapters.size() ? &adapters[number - 1] : nullptr;
    }
    for (const Adapter& adapter : adapters) {
        if (name == adapter.name || name == adapter.node ||
            std::find(adapter.by_id.begin(), adapter.by_id.end(), name) != adapter.by_id.end() ||
            std::find(adapter.by_path.begin(), adapter.by_path.end(), name) !=
                adapter.by_path.end()) {
            return &adapter;
        }
    }
    return nullptr;
}

} // namespace setup
