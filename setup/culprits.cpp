/*
 * Maps the name of a process that holds an adapter open to a hint on how to free it. advice_for
 * searches a fixed table and fills the adapter's name into the matching text; a process not in the
 * table gets a general hint with its pid.
 */
#include "setup/culprits.hpp"

#include <array>
#include <string_view>

namespace setup {

namespace {

// The process name must match in full: "agetty" does not match the "getty" entry, so each has its
// own.
struct Culprit {
    std::string_view process;
    std::string_view advice; // "{tty}" stands for the adapter's name
};

// clang-format off
constexpr auto culprits = std::to_array<Culprit>({
    {"agetty",       "a login prompt on the adapter: systemctl mask serial-getty@{tty}.service"},
    {"getty",        "a login prompt on the adapter: systemctl mask serial-getty@{tty}.service"},
    {"ModemManager", "a modem manager probing the adapter: a udev rule with "
                     "ENV{ID_MM_DEVICE_IGNORE}=\"1\" for it, or systemctl disable --now "
                     "ModemManager.service"},
    {"brltty",       "a braille display driver that takes some USB serial chips: apt-get "
                     "remove brltty, or systemctl mask brltty-udev.service"},
    {"touchpanel",   "the terminal itself: stop touchpanel@ttyN.service before listening"},
    {"gpsd",         "a GPS daemon probing the adapter: set its DEVICES, or apt-get remove gpsd"},
    {"minicom",      "a terminal program left open: end it"},
});
// clang-format on

std::string with_tty(std::string_view text, const std::string& name) {
    // Replaces the first placeholder only, which suffices while no advice holds more than one;
    // text without one is returned unchanged. The 5 is the length of "{tty}" and must change with
    // it.
    std::string out(text);
    if (const auto at = out.find("{tty}"); at != std::string::npos) {
        out.replace(at, 5, name);
    }
    return out;
}

} // namespace

std::string advice_for(const tp::DeviceHolder& holder, const std::string& name) {
    for (const Culprit& culprit : culprits) {
        if (holder.name == culprit.process) {
            return with_tty(culprit.advice, name);
        }
    }
    return "end it when it is not needed: kill " + std::to_string(holder.pid);
}

} // namespace setup
