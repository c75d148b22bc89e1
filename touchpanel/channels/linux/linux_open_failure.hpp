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
// holder where /proc tells it.
std::string in_use_failure(const std::string& path);
// For an `errno` of a call that sets the device up after it opened.
std::string setup_failure(int error);

// The process other than this one that holds `path` open or locked, as
// "pid N, NAME"; empty when /proc does not tell. Looks at a bounded number
// of processes and descriptors.
std::string holder_of(const std::string& path);

} // namespace tp
