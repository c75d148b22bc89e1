#pragma once
// Who else has a device or file open: the processes, other than this one,
// with a descriptor on it (the same character device, or the same file for
// a FIFO or a regular file) or a flock() on it, as /proc shows them. The
// terminal names them in its start-up warning and in the diagnostic of a
// port it cannot open; `touchpanel --check` and `touchpanel-setup list` show
// them beside each adapter.
//
// Only what /proc lets this user see is found: an ordinary user sees its
// own processes' descriptors and every flock() (through /proc/locks), root
// sees all. A bounded number of processes and descriptors is looked at, so
// a machine with very many does not stall a caller. Never fails: what cannot
// be read is left out.

#include <string>
#include <vector>

namespace tp {

struct DeviceHolder {
    long pid = 0;
    std::string name; // /proc/PID/comm, empty when it could not be read
    // The descriptor found is open for writing (false for a lock alone).
    bool writes = false;
    // The holder has the device locked with flock() rather than (or as well
    // as) open.
    bool locks = false;
};

// Every other process that has `path` open or locked, in order of pid.
std::vector<DeviceHolder> device_holders(const std::string& path);
// The same for several paths with one look through /proc (the terminal
// asks for both its ports at once): one list per path, in the same order.
std::vector<std::vector<DeviceHolder>> device_holders(const std::vector<std::string>& paths);

// "pid 812, minicom" (the name raw: a caller escapes it for its output).
std::string describe_holder(const DeviceHolder& holder);
// The holders one after the other, "pid 812, minicom; pid 901, cat".
std::string describe_holders(const std::vector<DeviceHolder>& holders);

} // namespace tp
