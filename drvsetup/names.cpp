#include "drvsetup/names.hpp"

#include <algorithm>

namespace drvsetup {

namespace {

constexpr std::string_view config_name = "config.sys";

char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Letters, digits, the dot and the punctuation a DOS file name may hold.
bool is_dos_name_character(char c) {
    constexpr std::string_view punctuation = ".!#$%&'()-@^_{}~`";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           punctuation.find(c) != std::string_view::npos;
}

} // namespace

BootDrive boot_drive(const std::optional<std::string>& comspec) {
    if (comspec && !comspec->empty() && (comspec->front() == 'C' || comspec->front() == 'c')) {
        return BootDrive{comspec->front()};
    }
    return BootDrive{'A'};
}

std::chrono::milliseconds lock_wait(const std::optional<std::string>& seconds) {
    constexpr std::string_view most = "3600";
    if (!seconds || seconds->empty() || seconds->size() > most.size() ||
        seconds->find_first_not_of("0123456789") != std::string::npos ||
        (seconds->size() == most.size() && *seconds > most)) {
        return default_lock_wait;
    }
    return std::chrono::seconds(std::stoi(*seconds));
}

std::string_view base_name(std::string_view driver_argument) {
    const auto last = driver_argument.find_last_of("\\/:");
    return last == std::string_view::npos ? driver_argument : driver_argument.substr(last + 1);
}

std::string driver_name(std::string_view base) {
    return std::string(base.substr(0, driver_name_limit));
}

bool is_usable_driver_name(std::string_view name) {
    // A leading dot covers "." and "..", and the installer's own temporary
    // files (".drvsetup-PID-N.tmp"), which a later run would remove.
    if (name.empty() || name.front() == '.') {
        return false;
    }
    if (!std::all_of(name.begin(), name.end(), is_dos_name_character)) {
        return false;
    }
    return !same_name(name, config_name);
}

std::string device_line(std::string_view driver_name) {
    return "device=" + std::string(driver_name);
}

bool same_name(std::string_view a, std::string_view b) {
    // The sizes are compared first because `std::equal` takes no end for `b` and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

std::optional<std::string> choose_spelling(std::span<const std::string> matches,
                                           std::string_view wanted) {
    if (matches.empty()) {
        return std::nullopt;
    }
    if (std::find(matches.begin(), matches.end(), wanted) != matches.end()) {
        return std::string(wanted);
    }
    // With "Config.sys" and "CONFIG.SYS" present and "config.sys" wanted, this picks "CONFIG.SYS",
    // since capitals come first in byte order.
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace drvsetup
