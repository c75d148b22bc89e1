#include "touchpanel/channels/linux/command.hpp"

#include "touchpanel/channels/linux/posix_call.hpp"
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

// The children of `pid`, from /proc/PID/task/*/children; nullopt where the
// kernel does not list them.
std::optional<std::vector<pid_t>> children_of(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = ::opendir(tasks.c_str());
    if (directory == nullptr) {
        return std::vector<pid_t>{}; // ended meanwhile
    }
    std::vector<pid_t> children;
    bool listed = false;
    while (const dirent* task = ::readdir(directory)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        const UniqueFd file(
            ::open((tasks + "/" + task->d_name + "/children").c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) {
            continue;
        }
        listed = true;
        std::string text;
        std::array<char, 512> chunk{};
        for (ssize_t got = 0; (got = ::read(file.get(), chunk.data(), chunk.size())) > 0;) {
            text.append(chunk.data(), static_cast<std::size_t>(got));
        }
        const char* at = text.c_str();
        for (char* end = nullptr;; at = end) {
            const long child = std::strtol(at, &end, 10);
            if (end == at) {
                break;
            }
            children.push_back(static_cast<pid_t>(child));
        }
    }
    ::closedir(directory);
    if (!listed) {
        return std::nullopt;
    }
    return children;
}

// Every process below `root` by a scan of all of /proc: where the kernel
// does not list children.
std::vector<pid_t> process_tree_by_scan(pid_t root) {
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
            if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2) {
                parents.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree;
    std::vector<pid_t> next{root};
    for (std::size_t at = 0; at < next.size(); ++at) {
        for (const auto& [pid, parent] : parents) {
            if (parent == next[at] && pid != root) {
                next.push_back(pid);
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// Every process below this one, as /proc shows them now: the command still
// running, and whatever a command left behind (orphans come to us, a child
// subreaper). The interpreter usually runs the utility as a child of its
// own, so a signal for the command must reach the whole tree. Zombies are
// listed too; a signal to one does no harm.
std::vector<pid_t> descendants() {
    std::vector<pid_t> below;
    std::vector<pid_t> parents{::getpid()};
    while (!parents.empty()) {
        const pid_t parent = parents.back();
        parents.pop_back();
        const auto children = children_of(parent);
        if (!children) {
            return process_tree_by_scan(::getpid());
        }
        below.insert(below.end(), children->begin(), children->end());
        parents.insert(parents.end(), children->begin(), children->end());
    }
    return below;
}

void signal_descendants(int signal_number) {
    for (const pid_t pid : descendants()) {
        ::kill(pid, signal_number);
    }
}

// Reaps the children of ours that have ended, without waiting; true while
// anything at all is below us. That is certain, not a look at /proc: as a
// subreaper we are the parent of whatever is left of a process tree whose
// middle has ended, so a process below us means a child of ours, alive or a
// zombie.
bool reap_ended() {
    for (;;) {
        const pid_t reaped = ::waitpid(-1, nullptr, WNOHANG);
        if (reaped > 0) {
            continue;
        }
        return reaped == 0 || errno == EINTR;
    }
}

constexpr auto kill_bound = std::chrono::seconds(2);

// Waits until nothing is left below us or `kill_at` comes; then kills what
// is left, again and again, until nothing is: a process that forks a copy
// of itself and exits slips through one kill, never through a kill of all
// that is there each round. A few milliseconds per look: this runs only on
// the way out, and is bounded.
void finish_descendants(std::chrono::steady_clock::time_point kill_at,
                        const LinuxSignals& signals) {
    for (;;) {
        if (!reap_ended()) {
            return;
        }
        const int left = milliseconds_until(kill_at);
        if (left == 0) {
            break;
        }
        wait_readable(-1, signals.wake_fd(), std::min(left, 20));
    }
    const auto give_up_at = std::chrono::steady_clock::now() + kill_bound;
    while (reap_ended() && milliseconds_until(give_up_at) > 0) {
        const std::vector<pid_t> left = descendants();
        for (const pid_t pid : left) {
            ::kill(pid, SIGKILL);
        }
        // Only zombies and the dying are left: give them a moment.
        wait_readable(-1, -1, 1);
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

void reap_what_commands_left() {
    reap_ended();
}

void end_what_commands_left(const LinuxSignals& signals) {
    if (!reap_ended()) {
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
