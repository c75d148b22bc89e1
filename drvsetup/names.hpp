#pragma once
// The names the installer derives from its command line and environment:
// the boot drive, the driver's base name, the name the copy gets in the drive
// root, the "device=" line, how a name is found in a root whose names match
// without regard to case, and how long another installer is waited for.
//
// Everything here is pure. A base name that cannot become a driver name (see
// `is_usable_driver_name`) is refused by the caller before anything is changed.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drvsetup {

// The drive the machine starts from: "C" or "c" when COMSPEC begins with
// either, "A" in every other case. The letter keeps the case it had.
struct BootDrive {
    char letter = 'A';

    bool is_c() const { return letter == 'C' || letter == 'c'; }
};

BootDrive boot_drive(const std::optional<std::string>& comspec);

// How long another installer's hold on the drive root is waited for:
// DRVSETUP_LOCK_WAIT as whole seconds from 0 to 3600; anything else, or
// nothing, is 30 seconds.
inline constexpr std::chrono::milliseconds default_lock_wait = std::chrono::seconds(30);
std::chrono::milliseconds lock_wait(const std::optional<std::string>& seconds);

// The part of the driver argument after its last "\", "/" or ":"; all of it
// when it holds none of them.
std::string_view base_name(std::string_view driver_argument);

// The driver copy's name in the drive root and in the "device=" line: at most
// the first 70 bytes of the base name.
inline constexpr std::size_t driver_name_limit = 70;
std::string driver_name(std::string_view base);

// False for a name that must not reach the drive root or "config.sys": empty,
// beginning with a dot ("." and "..", and names like the installer's own
// temporary files, which a later run would take for leftovers), holding a character that no DOS
// file name may hold (only letters, digits, dots and ! # $ % & ' ( ) - @ ^ _ { } ~ ` may stand in
// it, so no line end, blank, ";" or byte above 127 reaches "config.sys"), or naming "config.sys"
// itself (the copy would replace it).
bool is_usable_driver_name(std::string_view name);

std::string device_line(std::string_view driver_name);

// ASCII letters compare without regard to case; every other byte exactly.
bool same_name(std::string_view a, std::string_view b);

// Of the names in a root that match `wanted` (all `same_name` as it), the one
// to use: the exact spelling when present, else the first in byte order.
// Empty when there is none.
std::optional<std::string> choose_spelling(std::span<const std::string> matches,
                                           std::string_view wanted);

} // namespace drvsetup
