#include "tp/device_holders.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace tp {

namespace {

// Enough for any machine a kiosk runs on, and a bound on the time taken.
constexpr int max_processes = 4096;
constexpr int max_descriptors = 65536;

std::string process_name(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The majors of the pseudo-terminals' slave sides (pts/N): each mount of
// devpts (a container's, a sandbox's) numbers its own from 0, so the same
// numbers there are another terminal.
constexpr unsigned first_pty_slave_major = 136;
constexpr unsigned last_pty_slave_major = 143;

bool same_file(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode)) {
        if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT) || a.st_rdev != b.st_rdev) {
            return false;
        }
        const unsigned kind = major(a.st_rdev);
        const bool pty_slave =
            S_ISCHR(a.st_mode) && kind >= first_pty_slave_major && kind <= last_pty_slave_major;
        // Any other device is one whatever node names it.
        return !pty_slave || a.st_dev == b.st_dev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether /proc/PID/fdinfo/FD says the descriptor was opened for writing.
bool opened_for_writing(const std::string& fdinfo) {
    std::ifstream info(fdinfo);
    std::string line;
    while (std::getline(info, line)) {
        if (line.starts_with("flags:")) {
            const unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
            return (flags & 3U) != 0; // O_WRONLY or O_RDWR
        }
    }
    return false;
}

// /proc/locks: "1: FLOCK  ADVISORY  WRITE 812 00:05:87 0 EOF", the device of
// the file system in hexadecimal and the inode in decimal.
void add_flock_holders(const struct stat& target, std::vector<DeviceHolder>& found) {
    std::ifstream locks("/proc/locks");
    std::array<char, 64> wanted{};
    std::snprintf(wanted.data(), wanted.size(), "%02x:%02x:%llu", major(target.st_dev),
                  minor(target.st_dev), static_cast<unsigned long long>(target.st_ino));
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number;
        std::string kind;
        std::string mode;
        std::string access;
        long pid = 0;
        std::string file;
        if (line.find("->") == std::string::npos &&
            fields >> number >> kind >> mode >> access >> pid >> file && kind == "FLOCK" &&
            file == wanted.data() && pid != ::getpid()) {
            found.push_back(DeviceHolder{.pid = pid, .name = {}, .writes = false, .locks = true});
        }
    }
}

// Adds the processes with a descriptor on the target.
void add_descriptor_holders(const struct stat& target, std::vector<DeviceHolder>& found) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    int processes = 0;
    int descriptors = 0;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid()) {
            continue;
        }
        if (++processes > max_processes || descriptors > max_descriptors) {
            break;
        }
        const std::string base = "/proc/" + std::to_string(pid);
        const std::string fd_dir = base + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (fds == nullptr) {
            continue;
        }
        std::optional<DeviceHolder> holder;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.' || ++descriptors > max_descriptors) {
                continue;
            }
            struct stat opened {};
            if (::stat((fd_dir + "/" + fd->d_name).c_str(), &opened) != 0 ||
                !same_file(opened, target)) {
                continue;
            }
            if (!holder) {
                holder = DeviceHolder{.pid = pid, .name = {}, .writes = false, .locks = false};
            }
            holder->writes = holder->writes || opened_for_writing(base + "/fdinfo/" + fd->d_name);
        }
        ::closedir(fds);
        if (holder) {
            found.push_back(*holder);
        }
    }
    ::closedir(proc);
}

} // namespace

std::vector<DeviceHolder> device_holders(const std::string& path) {
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) {
        return {};
    }
    std::vector<DeviceHolder> found;
    add_descriptor_holders(target, found);
    std::vector<DeviceHolder> lockers;
    add_flock_holders(target, lockers);
    for (const DeviceHolder& locker : lockers) {
        const auto same = std::find_if(found.begin(), found.end(),
                                       [&](const DeviceHolder& h) { return h.pid == locker.pid; });
        if (same != found.end()) {
            same->locks = true;
        } else {
            found.push_back(locker);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    for (DeviceHolder& holder : found) {
        holder.name = process_name(holder.pid);
    }
    return found;
}

std::string describe_holder(const DeviceHolder& holder) {
    return "pid " + std::to_string(holder.pid) + (holder.name.empty() ? "" : ", " + holder.name);
}

std::string describe_holders(const std::vector<DeviceHolder>& holders) {
    std::string text;
    for (const DeviceHolder& holder : holders) {
        text += (text.empty() ? "" : "; ") + describe_holder(holder);
    }
    return text;
}

} // namespace tp
