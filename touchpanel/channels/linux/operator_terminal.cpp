#include "touchpanel/channels/linux/operator_terminal.hpp"

#include "touchpanel/channels/fault.hpp"
#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace tp {

namespace {

// The controlling terminal's device number, from /proc/self/stat (opening
// /dev/tty would only show /dev/tty's own number); nullopt without one.
std::optional<dev_t> controlling_terminal() {
    const UniqueFd stat(
        retry_eintr([] { return ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC); }));
    if (!stat) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM) {
            throw Fault(fault_code::out_of_memory,
                        "cannot be told from the console: " + std::string(std::strerror(errno)));
        }
        return std::nullopt;
    }
    std::array<char, 1024> line{};
    const ssize_t got =
        retry_eintr([&] { return ::read(stat.get(), line.data(), line.size() - 1); });
    // "pid (name) state ppid pgrp session tty_nr ...": the name may hold blanks.
    const char* close = got > 0 ? std::strrchr(line.data(), ')') : nullptr;
    char state = 0;
    long parent = 0;
    long group = 0;
    long session = 0;
    unsigned long tty = 0;
    if (close == nullptr ||
        std::sscanf(close + 1, " %c %ld %ld %ld %lu", &state, &parent, &group, &session, &tty) !=
            5 ||
        tty == 0) {
        return std::nullopt;
    }
    // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
    return makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00));
}

bool same_device(int fd, dev_t device) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device;
}

} // namespace

bool is_operator_terminal(int fd) {
    struct stat device {};
    if (::fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode)) {
        return false;
    }
    const std::optional<dev_t> terminal = controlling_terminal();
    return device.st_rdev == makedev(5, 0) || same_device(STDIN_FILENO, device.st_rdev) ||
           same_device(STDOUT_FILENO, device.st_rdev) || (terminal && *terminal == device.st_rdev);
}

} // namespace tp
