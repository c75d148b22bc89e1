#pragma once
// Runs a check in a child process that holds no power over files beyond an
// ordinary user's, so that tests of refused access (a file without
// permissions) run the same as root, where CI runs, and as anyone else.
//
// As root the child gives up its supplementary groups and becomes the user
// and group `nobody` (65534) before it runs the check; as anyone else it runs
// the check as it is. The check returns a number from 0 to 254, which the
// parent gets back. When the child cannot become `nobody` (a user namespace
// without that id, a seccomp filter), `result` is empty and `refused` says
// why: the only case in which such a test may skip.
//
// The child ends with _exit: no test framework or sanitizer teardown runs in
// it, and it makes no assertion of its own. Files the check must reach have
// to be reachable for `nobody`: a temporary directory made with mode 0700
// needs search permission for others (0711) first.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace tp::test_support {

inline constexpr uid_t nobody_user = 65534;
inline constexpr gid_t nobody_group = 65534;

struct ChildResult {
    std::optional<int> result;
    std::string refused;
};

template <class Check> ChildResult run_unprivileged(Check check) {
    constexpr int cannot_drop = 255;
    const pid_t child = ::fork();
    if (child < 0) {
        return {std::nullopt, std::string("fork: ") + std::strerror(errno)};
    }
    if (child == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(nobody_group) != 0 ||
                                 ::setuid(nobody_user) != 0)) {
            ::_exit(cannot_drop);
        }
        ::_exit(check() & 0xff);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return {std::nullopt, std::string("waitpid: ") + std::strerror(errno)};
        }
    }
    if (!WIFEXITED(status)) {
        return {std::nullopt, "the child ended by signal " + std::to_string(WTERMSIG(status))};
    }
    if (WEXITSTATUS(status) == cannot_drop) {
        return {std::nullopt, "this machine refuses a change to the user and group nobody (65534)"};
    }
    return {WEXITSTATUS(status), {}};
}

} // namespace tp::test_support
