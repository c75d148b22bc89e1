#include "linux_command.hpp"

#include "posix_call.hpp"
#include "tp/clock.hpp"
#include "tp/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

extern char** environ;

namespace {

// A descriptor that becomes readable when the child ends. Called through
// syscall() because glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
int open_pidfd(pid_t child) {
    return static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
}

} // namespace

namespace tp {

namespace {

constexpr auto kill_grace = std::chrono::seconds(5);

// The process and every process below it, as /proc shows them now. The
// interpreter usually runs the utility as a child of its own, so a signal for
// the command must reach the whole tree, not the interpreter alone.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents; // (process, its parent)
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') {
                continue;
            }
            const UniqueFd stat(::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(),
                                       O_RDONLY | O_CLOEXEC));
            std::array<char, 512> line{};
            const ssize_t got = stat ? ::read(stat.get(), line.data(), line.size() - 1) : -1;
            if (got <= 0) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const char* close = std::strrchr(line.data(), ')');
            char state = 0;
            int parent = 0;
            // A zombie has ended already and has no children left.
            if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2 &&
                state != 'Z') {
                parents.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t next = 0; next < tree.size(); ++next) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[next] && pid != root) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// Every process below this one: the command still running, and whatever a
// command left behind (orphans come to us, a child subreaper).
std::vector<pid_t> descendants() {
    std::vector<pid_t> below = process_tree(::getpid());
    below.erase(below.begin());
    return below;
}

void signal_descendants(int signal_number) {
    for (const pid_t pid : descendants()) {
        ::kill(pid, signal_number);
    }
}

// Reaps the children of ours that have ended, without waiting.
void reap_ended() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Waits until nothing is left below us or `kill_at` comes, then kills what
// is left and reaps it. A few milliseconds per look: this runs only on the
// way out.
void finish_descendants(std::chrono::steady_clock::time_point kill_at,
                        const LinuxSignals& signals) {
    for (;;) {
        reap_ended();
        if (descendants().empty()) {
            return;
        }
        const int left = milliseconds_until(kill_at);
        if (left == 0) {
            break;
        }
        wait_readable(-1, signals.wake_fd(), std::min(left, 20));
    }
    const auto reaped_by = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (std::vector<pid_t> left = descendants();
         !left.empty() && milliseconds_until(reaped_by) > 0; left = descendants()) {
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        wait_readable(-1, -1, 10);
        reap_ended();
    }
}

class SpawnSetup {
  public:
    SpawnSetup(int keyboard_fd, int screen_fd) {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
        if (keyboard_fd != STDIN_FILENO) {
            posix_spawn_file_actions_adddup2(&m_actions, keyboard_fd, STDIN_FILENO);
        }
        if (screen_fd != STDOUT_FILENO) {
            posix_spawn_file_actions_adddup2(&m_actions, screen_fd, STDOUT_FILENO);
        }
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&m_attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal_number : LinuxSignals::handled_signals) {
            sigaddset(&defaults, signal_number);
        }
        sigaddset(&defaults, SIGQUIT);
        sigaddset(&defaults, SIGABRT);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawnattr_destroy(&m_attributes);
        posix_spawn_file_actions_destroy(&m_actions);
    }
    const posix_spawn_file_actions_t* actions() const { return &m_actions; }
    const posix_spawnattr_t* attributes() const { return &m_attributes; }

  private:
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

// The child's wait status once it was reaped; nullopt when it could not be.
std::optional<int> wait_for_child(pid_t child, const LinuxSignals& signals) {
    const UniqueFd pidfd(open_pidfd(child));
    bool forwarded = false;
    bool killed = false;
    std::chrono::steady_clock::time_point kill_at{};
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(child, &status, pidfd ? WNOHANG : 0);
        if (reaped == child || (reaped < 0 && errno != EINTR)) {
            if (forwarded) {
                // What the command started may outlive it; it ends too.
                finish_descendants(killed ? std::chrono::steady_clock::now() : kill_at, signals);
            } else {
                reap_ended();
            }
            if (reaped == child) {
                return status;
            }
            return std::nullopt;
        }
        if (signals.terminate_requested() && !forwarded) {
            signal_descendants(SIGTERM);
            forwarded = true;
            kill_at = std::chrono::steady_clock::now() + kill_grace;
        }
        if (!pidfd) {
            continue; // waitpid blocks; a signal interrupts it
        }
        const int timeout = forwarded && !killed ? milliseconds_until(kill_at) : -1;
        if (wait_readable(pidfd.get(), signals.wake_fd(), timeout) == WaitResult::timed_out) {
            signal_descendants(SIGKILL);
            killed = true;
        }
    }
}

} // namespace

void adopt_orphans() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void end_what_commands_left(const LinuxSignals& signals) {
    reap_ended();
    if (descendants().empty()) {
        return;
    }
    signal_descendants(SIGTERM);
    finish_descendants(std::chrono::steady_clock::now() + kill_grace, signals);
}

SpawnOutcome run_and_wait(const std::vector<std::string>& argv, int keyboard_fd, int screen_fd,
                          const LinuxSignals& signals, std::optional<ProgramEnd>* end) {
    if (argv.empty()) {
        return SpawnOutcome::failed;
    }
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const SpawnSetup setup(keyboard_fd, screen_fd);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, argv[0].c_str(), setup.actions(), setup.attributes(),
                                    arguments.data(), environ);
    if (error == ENOMEM || error == EAGAIN) {
        return SpawnOutcome::no_memory;
    }
    if (error != 0) {
        return SpawnOutcome::failed;
    }
    const std::optional<int> status = wait_for_child(child, signals);
    if (end != nullptr && status) {
        *end = WIFSIGNALED(*status) ? ProgramEnd{ProgramEnd::Kind::signalled, WTERMSIG(*status)}
                                    : ProgramEnd{ProgramEnd::Kind::exited, WEXITSTATUS(*status)};
    }
    return SpawnOutcome::started;
}

} // namespace tp
