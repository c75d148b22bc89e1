/*
 * Turns an errno into a phrase for the diagnostics, looking further where the number alone says
 * too little. A permission error leads to a stat of the path, to name the group that matters; a
 * busy device leads to a search of /proc for the process holding it, first among the locks and
 * then among open descriptors. Where a lookup yields nothing, the text simply becomes shorter or
 * less specific. The error is passed by value, so these lookups may overwrite errno freely.
 */
#include "linux_open_failure.hpp"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tp {

namespace {

// Enough for any machine a kiosk runs on, and a bound on the time taken.
constexpr int max_processes = 4096;
// Counted over all processes together, not for each one.
constexpr int max_descriptors = 65536;

std::string error_text(int error) {
    return std::strerror(error);
}

// The process may have ended since it was found, or its name may be unreadable; the getline then
// leaves `name` empty and the result is just "pid 812".
std::string process_name(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return "pid " + std::to_string(pid) + (name.empty() ? "" : ", " + name);
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 812 00:05:87 0 EOF", the device of
// the file system in hexadecimal and the inode in decimal.
long flock_holder(const struct stat& target) {
    std::ifstream locks("/proc/locks");
    std::string line;
    std::array<char, 32> wanted{};
    // Must match the kernel's spelling exactly, because the comparison is one of text: device 8:26
    // with inode 87 becomes "08:1a:87".
    std::snprintf(wanted.data(), wanted.size(), "%02x:%02x:%llu", major(target.st_dev),
                  minor(target.st_dev), static_cast<unsigned long long>(target.st_ino));
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        long pid = 0;
        std::string file;
        // A line with "->" describes a process still waiting for the lock, not its holder. This
        // process is passed over too, so that its own lock is never reported as another program's.
        if (line.find("->") == std::string::npos &&
            fields >> number >> kind >> mode >> access >> pid >> file && kind == "FLOCK" &&
            file == wanted.data() && pid != ::getpid()) {
            return pid;
        }
    }
    return 0;
}

// A process with a descriptor open on the device.
long descriptor_holder(const struct stat& target) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return 0;
    }
    long found = 0;
    int processes = 0;
    int descriptors = 0;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries of /proc that are not processes drop out here: "self" converts to 0, and a name
        // with digits followed by letters leaves `end` before its terminator.
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) {
            continue;
        }
        if (++processes > max_processes) {
            break;
        }
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        // The descriptors of another user's process are usually unreadable without privileges;
        // such a process is skipped, so a holder can stay unnamed.
        if (fds == nullptr) {
            continue;
        }
        while (const dirent* fd = ::readdir(fds)) {
            // Past the bound the rest of this directory is run through without a stat, and the
            // check after closedir then ends the outer loop.
            if (fd->d_name[0] == '.' || ++descriptors > max_descriptors) {
                continue;
            }
            struct stat opened {};
            // stat follows the /proc link to the opened file, and comparing device numbers finds
            // the device even if it was opened under another path.
            if (::stat((fd_dir + "/" + fd->d_name).c_str(), &opened) == 0 &&
                S_ISCHR(opened.st_mode) && opened.st_rdev == target.st_rdev) {
                found = pid;
                break;
            }
        }
        ::closedir(fds);
        if (found != 0 || descriptors > max_descriptors) {
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::string group_name(gid_t group) {
    std::array<char, 4096> buffer{};
    struct group entry {};
    struct group* result = nullptr;
    // A group without an entry gives success with a null `result`, and an entry too large for the
    // buffer gives an error; both fall back to the number.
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
    // Both bits are needed. Mode 0660 passes and the advice is to join the group; mode 0620 does
    // not, since membership would still give no reading, so the mode itself is reported.
    if ((info.st_mode & group_read_write) == group_read_write) {
        return text + ": the user needs the group " + group_name(info.st_gid);
    }
    std::array<char, 8> mode{};
    std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(info.st_mode & 07777U));
    return text + ": its mode " + mode.data() + " lets the group " + group_name(info.st_gid) +
           " no reading and writing";
}

} // namespace

std::string holder_of(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        return {};
    }
    long pid = flock_holder(target);
    // The descriptor search compares st_rdev, which has a meaning only for device files, so for a
    // regular file or a FIFO only a lock can name the holder.
    if (pid == 0 && S_ISCHR(target.st_mode)) {
        pid = descriptor_holder(target);
    }
    return pid != 0 ? process_name(pid) : std::string();
}

std::string in_use_failure(const std::string& path) {
    const std::string holder = holder_of(path);
    return "is in use by another program" + (holder.empty() ? std::string() : " (" + holder + ")");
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
