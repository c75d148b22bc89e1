#include "tp/device_holders.hpp"

#include "tp/proc_file.hpp"
#include "tp/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace tp {

namespace {

// Enough for any machine a kiosk runs on, and a bound on the time taken.
constexpr int max_processes = 4096;
constexpr int max_descriptors = 65536;
// /proc/locks beyond this is not read (a machine holding that many locks
// has other troubles).
constexpr std::size_t max_locks_bytes = 1 << 20;

std::string process_name(long pid) {
    const std::string name =
        read_proc_file(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/comm").c_str(), 4096);
    return name.substr(0, name.find('\n'));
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

// Whether the "flags:" line of an fdinfo file says the descriptor was
// opened for writing.
bool opened_for_writing(int fdinfo_directory, const char* descriptor) {
    const std::string info = read_proc_file(fdinfo_directory, descriptor, 4096);
    for (const std::string_view line : proc_lines(info)) {
        if (line.starts_with("flags:")) {
            const std::string flags_text(line.substr(6));
            const unsigned long flags = std::strtoul(flags_text.c_str(), nullptr, 8);
            return (flags & 3U) != 0; // O_WRONLY or O_RDWR
        }
    }
    return false;
}

// /proc/locks (`locks`, read once for every target): "1: FLOCK  ADVISORY
// WRITE 812 00:05:87 0 EOF", the device of the file system in hexadecimal
// and the inode in decimal; a waiter's line has "->" after the number.
void add_flock_holders(const std::string& locks, const struct stat& target,
                       std::vector<DeviceHolder>& found) {
    std::array<char, 64> wanted{};
    std::snprintf(wanted.data(), wanted.size(), "%02x:%02x:%llu", major(target.st_dev),
                  minor(target.st_dev), static_cast<unsigned long long>(target.st_ino));
    for (const std::string_view text : proc_lines(locks)) {
        const std::string line(text);
        std::array<char, 16> kind{};
        std::array<char, 64> file{};
        long pid = 0;
        if (line.find("->") == std::string::npos &&
            std::sscanf(line.c_str(), "%*s %15s %*s %*s %ld %63s", kind.data(), &pid,
                        file.data()) == 3 &&
            std::string_view(kind.data()) == "FLOCK" &&
            std::string_view(file.data()) == wanted.data() && pid != ::getpid()) {
            found.push_back(DeviceHolder{.pid = pid, .name = {}, .writes = false, .locks = true});
        }
    }
}

// Adds, for each target, the processes with a descriptor on it, in one
// pass over /proc. Each process's fd folder is opened once and its entries
// looked at relative to it: a path from the root for every descriptor would
// look the process up again each time, and this runs at every start of the
// terminal.
void add_descriptor_holders(const std::vector<struct stat>& targets,
                            std::vector<std::vector<DeviceHolder>>& found) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return;
    }
    const long self = ::getpid();
    int processes = 0;
    int descriptors = 0;
    std::vector<std::optional<DeviceHolder>> holders(targets.size());
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) {
            continue;
        }
        if (++processes > max_processes || descriptors > max_descriptors) {
            break;
        }
        const std::string process = std::string(entry->d_name) + "/";
        const int fd_folder =
            ::openat(::dirfd(proc), (process + "fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* fds = fd_folder < 0 ? nullptr : ::fdopendir(fd_folder);
        if (fds == nullptr) {
            if (fd_folder >= 0) {
                ::close(fd_folder);
            }
            continue;
        }
        std::fill(holders.begin(), holders.end(), std::nullopt);
        UniqueFd fdinfo;
        while (const dirent* fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.' || ++descriptors > max_descriptors) {
                continue;
            }
            struct stat opened {};
            if (::fstatat(fd_folder, fd->d_name, &opened, 0) != 0) {
                continue;
            }
            for (std::size_t index = 0; index < targets.size(); ++index) {
                if (!same_file(opened, targets[index])) {
                    continue;
                }
                std::optional<DeviceHolder>& holder = holders[index];
                if (!holder) {
                    holder = DeviceHolder{.pid = pid, .name = {}, .writes = false, .locks = false};
                }
                if (!fdinfo.valid()) {
                    fdinfo = UniqueFd(::openat(::dirfd(proc), (process + "fdinfo").c_str(),
                                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                }
                holder->writes = holder->writes ||
                                 (fdinfo.valid() && opened_for_writing(fdinfo.get(), fd->d_name));
            }
        }
        ::closedir(fds);
        for (std::size_t index = 0; index < targets.size(); ++index) {
            if (holders[index]) {
                found[index].push_back(*holders[index]);
            }
        }
    }
    ::closedir(proc);
}

} // namespace

std::vector<std::vector<DeviceHolder>> device_holders(const std::vector<std::string>& paths) {
    std::vector<std::vector<DeviceHolder>> found(paths.size());
    std::vector<struct stat> targets;
    std::vector<std::size_t> present;
    for (std::size_t index = 0; index < paths.size(); ++index) {
        struct stat target {};
        if (::stat(paths[index].c_str(), &target) == 0) {
            targets.push_back(target);
            present.push_back(index);
        }
    }
    if (targets.empty()) {
        return found;
    }
    std::vector<std::vector<DeviceHolder>> held(targets.size());
    add_descriptor_holders(targets, held);
    const std::string locks = read_proc_file(AT_FDCWD, "/proc/locks", max_locks_bytes);
    for (std::size_t index = 0; index < targets.size(); ++index) {
        std::vector<DeviceHolder>& holders = held[index];
        std::vector<DeviceHolder> lockers;
        add_flock_holders(locks, targets[index], lockers);
        for (const DeviceHolder& locker : lockers) {
            const auto same =
                std::find_if(holders.begin(), holders.end(),
                             [&](const DeviceHolder& h) { return h.pid == locker.pid; });
            if (same != holders.end()) {
                same->locks = true;
            } else {
                holders.push_back(locker);
            }
        }
        std::sort(holders.begin(), holders.end(),
                  [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
        for (DeviceHolder& holder : holders) {
            holder.name = process_name(holder.pid);
        }
        found[present[index]] = std::move(holders);
    }
    return found;
}

std::vector<DeviceHolder> device_holders(const std::string& path) {
    return std::move(device_holders(std::vector<std::string>{path}).front());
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
