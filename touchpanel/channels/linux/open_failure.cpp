/*
 * Turns an errno, and for some errors a fresh look at the path, into the words that follow a
 * device's name. A refused permission leads to a stat of the path, a busy device to a search for
 * its holders; the other errors are answered from the number alone. When a look finds nothing, the
 * text just gets shorter or less exact.
 */
#include "touchpanel/channels/linux/open_failure.hpp"

#include "tp/device_holders.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tp {

namespace {

std::string error_text(int error) {
    return std::strerror(error);
}

// getgrgid_r returns 0 with a null result for a group that has no entry, so both are checked.
// Without a name the text becomes, say, "with id 20", which still reads well after "the group".
// The name lies in the local buffer and is copied out by the return.
std::string group_name(gid_t group) {
    std::array<char, 4096> buffer{};
    struct group entry {};
    struct group* result = nullptr;
    if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr) {
        return result->gr_name;
    }
    return "with id " + std::to_string(group);
}

std::string permission_failure(const std::string& path) {
    std::string text = "cannot be opened: permission denied";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return text;
    }
    constexpr mode_t group_read_write = S_IRGRP | S_IWGRP;
    // Both bits must be set before joining the group is worth advising: mode 0660 passes, while
    // 0640 keeps only 0040 and is reported with its mode instead.
    if ((info.st_mode & group_read_write) == group_read_write) {
        return text + ": the user needs the group " + group_name(info.st_gid);
    }
    std::array<char, 8> mode{};
    // The mask drops the file type bits, leaving at most four octal digits, which fit the buffer
    // with their end.
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(info.st_mode & 07777U));
    return text + ": its mode " + mode.data() + " lets the group " + group_name(info.st_gid) +
           " no reading and writing";
}

} // namespace

std::string in_use_failure(const std::string& path) {
    // The one that locked it is the one in the way; otherwise everyone who
    // has it open is a suspect.
    std::vector<DeviceHolder> holders = device_holders(path);
    if (std::any_of(holders.begin(), holders.end(),
                    [](const DeviceHolder& h) { return h.locks; })) {
        std::erase_if(holders, [](const DeviceHolder& h) { return !h.locks; });
    }
    const std::string named = describe_holders(holders);
    return "is in use by another program" + (named.empty() ? std::string() : " (" + named + ")");
}

std::string open_failure(int error, const std::string& path) {
    switch (error) {
    case ENOENT:
        return "does not exist (" + error_text(error) +
               "): is the device plugged in, the path right?";
    case ENXIO:
    case ENODEV:
        return "has no device behind it (" + error_text(error) + "): is the adapter plugged in?";
    case EACCES:
    case EPERM:
        return permission_failure(path);
    case EBUSY:
        return in_use_failure(path);
    case EISDIR:
        return "is not a terminal device (a directory)";
    case ENOTDIR:
        return "has a part on its way that is no directory";
    default:
        return "cannot be opened: " + error_text(error);
    }
}

std::string setup_failure(int error) {
    return "cannot be set up as a terminal device: " + error_text(error);
}

} // namespace tp
