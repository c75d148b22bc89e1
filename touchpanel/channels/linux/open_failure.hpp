#pragma once
// Why a device could not be opened, in words for the diagnostics: the
// system's error text and what to do about it ("is not a terminal device",
// "is in use by another program (pid 812, minicom)", "permission denied: the
// user needs the group dialout"). Each text follows the device's name after
// one blank. Only reads what the system shows (stat, /proc); never fails.

#include <string>

namespace tp {

// For an `errno` from open() of `path`.
std::string open_failure(int error, const std::string& path);
// A device held by another program (flock or exclusive mode): names the
// holder where /proc tells it (tp/device_holders.hpp).
std::string in_use_failure(const std::string& path);
// For an `errno` of a call that sets the device up after it opened.
std::string setup_failure(int error);

} // namespace tp
