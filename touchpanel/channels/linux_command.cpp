/*
 * Spawns a program on the given keyboard and screen descriptors and stays with it until it is
 * reaped. `run_and_wait` builds the argument array and a `SpawnSetup`, then hands the child to
 * `wait_for_child`, which alternates between checking the child, checking the terminate flag and
 * sleeping on a pidfd and the wake descriptor. Signals for the child go through `signal_tree`,
 * which reads the process tree from /proc at that moment.
 */
#include "linux_command.hpp"

#include "posix_call.hpp"
#include "tp/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // A kernel without this call gives -1, which `wait_for_child` takes as the cue to block in
    // waitpid instead.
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
    // All pairs are collected before the tree is built, because /proc may list a child ahead of
    // its parent.
    std::vector<std::pair<pid_t, pid_t>> parents; // (process, its parent)
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // Only entries that are numbers throughout are processes; a name such as "self"
            // converts to 0 and is skipped.
            if (pid <= 0 || *end != '\0') {
                continue;
            }
            const UniqueFd stat(::open(("/proc/" + std::string(entry->d_name) + "/stat").c_str(),
                                       O_RDONLY | O_CLOEXEC));
            std::array<char, 512> line{};
            const ssize_t got = stat ? ::read(stat.get(), line.data(), line.size() - 1) : -1;
            // A process can end between the listing and this read, so a failure just leaves it
            // out. Reading one byte less than the array holds keeps the text terminated for
            // strrchr.
            if (got <= 0) {
                continue;
            }
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const char* close = std::strrchr(line.data(), ')');
            char state = 0;
            int parent = 0;
            // Scanning starts after the last parenthesis: "812 (a) b) S 640" leaves " S 640", so
            // the parent is 640.
            if (close != nullptr && std::sscanf(close + 1, " %c %d", &state, &parent) == 2) {
                parents.emplace_back(static_cast<pid_t>(pid), static_cast<pid_t>(parent));
            }
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, hence an index rather than iterators, which push_back may
    // invalidate. With root 10 and the pairs (12, 11) and (11, 10), the first pass adds 11 and the
    // second adds 12.
    for (std::size_t next = 0; next < tree.size(); ++next) {
        for (const auto& [pid, parent] : parents) {
            if (parent == tree[next] && pid != root) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// Scans /proc again on each call, so the later SIGKILL also finds processes started after the
// SIGTERM.
void signal_tree(pid_t root, int signal_number) {
    for (const pid_t pid : process_tree(root)) {
        ::kill(pid, signal_number);
    }
}

// Owns the two posix_spawn objects for the length of the call. It is not copyable, as a copy would
// destroy the same objects twice.
class SpawnSetup {
  public:
    SpawnSetup(int keyboard_fd, int screen_fd) {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
        if (keyboard_fd != STDIN_FILENO) {
            // The copy dup2 makes is not close-on-exec, so it survives the exec even where the
            // original is marked.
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
        // An ignored signal stays ignored across exec, so without this the program would inherit
        // our ignored SIGPIPE.
        for (const int signal_number : LinuxSignals::handled_signals) {
            sigaddset(&defaults, signal_number);
        }
        sigaddset(&defaults, SIGQUIT);
        sigaddset(&defaults, SIGABRT);
        posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        // posix_spawn disregards the mask and the default set unless these flags name them.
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

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    // Rounded up, so 0.4 ms left gives 1 and poll sleeps instead of spinning on a zero timeout; a
    // deadline already past gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The child's wait status once it was reaped; nullopt when it could not be.
std::optional<int> wait_for_child(pid_t child, const LinuxSignals& signals) {
    const UniqueFd pidfd(open_pidfd(child));
    bool forwarded = false;
    bool killed = false;
    std::chrono::steady_clock::time_point kill_at{};
    for (;;) {
        int status = 0;
        // With a pidfd the sleeping is done in `wait_readable`, so this only looks; without one it
        // blocks here.
        const pid_t reaped = ::waitpid(child, &status, pidfd ? WNOHANG : 0);
        if (reaped == child) {
            return status;
        }
        // An interrupted waitpid goes on to the terminate check below, which is how the request is
        // noticed without a pidfd.
        if (reaped < 0 && errno != EINTR) {
            return std::nullopt;
        }
        // The flag stays set once raised, so `forwarded` keeps the SIGTERM to one and the grace
        // period from starting over. A signal that comes after this check leaves the wake
        // descriptor readable, and the wait below returns at once.
        if (signals.terminate_requested() && !forwarded) {
            signal_tree(child, SIGTERM);
            forwarded = true;
            kill_at = std::chrono::steady_clock::now() + kill_grace;
        }
        if (!pidfd) {
            continue; // waitpid blocks; a signal interrupts it
        }
        // No limit before the SIGTERM, the rest of the grace period after it, and no limit again
        // after the SIGKILL; only the middle phase can time out, so the kill is sent once.
        const int timeout = forwarded && !killed ? milliseconds_until(kill_at) : -1;
        if (wait_readable(pidfd.get(), signals.wake_fd(), timeout) == WaitResult::timed_out) {
            signal_tree(child, SIGKILL);
            killed = true;
        }
    }
}

} // namespace

SpawnOutcome run_and_wait(const std::vector<std::string>& argv, int keyboard_fd, int screen_fd,
                          const LinuxSignals& signals, std::optional<ProgramEnd>* end) {
    if (argv.empty()) {
        return SpawnOutcome::failed;
    }
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        // posix_spawn wants pointers to non-const characters. They point into `argv`, which must
        // stay unchanged until the call returns.
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    const SpawnSetup setup(keyboard_fd, screen_fd);
    pid_t child = -1;
    const int error =
        ::posix_spawn(&child, argv[0].c_str(), setup.actions(), setup.attributes(), arguments.data(), environ);
    if (error == ENOMEM || error == EAGAIN) {
        return SpawnOutcome::no_memory;
    }
    if (error != 0) {
        return SpawnOutcome::failed;
    }
    const std::optional<int> status = wait_for_child(child, signals);
    // If the child could not be reaped, `*end` is left as it was, although the result is still
    // `started`.
    if (end != nullptr && status) {
        *end = WIFSIGNALED(*status) ? ProgramEnd{ProgramEnd::Kind::signalled, WTERMSIG(*status)}
                                    : ProgramEnd{ProgramEnd::Kind::exited, WEXITSTATUS(*status)};
    }
    return SpawnOutcome::started;
}

} // namespace tp
