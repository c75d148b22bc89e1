#include "linux_command.hpp"

#include "posix_call.hpp"
#include "unique_fd.hpp"

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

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

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void wait_for_child(pid_t child, const LinuxSignals& signals) {
    const UniqueFd pidfd(open_pidfd(child));
    bool forwarded = false;
    bool killed = false;
    std::chrono::steady_clock::time_point kill_at{};
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(child, &status, pidfd ? WNOHANG : 0);
        if (reaped == child || (reaped < 0 && errno != EINTR)) {
            return;
        }
        if (signals.terminate_requested() && !forwarded) {
            ::kill(child, SIGTERM);
            forwarded = true;
            kill_at = std::chrono::steady_clock::now() + kill_grace;
        }
        if (!pidfd) {
            continue; // waitpid blocks; a signal interrupts it
        }
        const int timeout = forwarded && !killed ? milliseconds_until(kill_at) : -1;
        if (wait_readable(pidfd.get(), signals.wake_fd(), timeout) == WaitResult::timed_out) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    }
}

} // namespace

SpawnOutcome run_and_wait(const std::vector<std::string>& argv, int keyboard_fd, int screen_fd,
                          const LinuxSignals& signals) {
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
    const int error =
        ::posix_spawn(&child, argv[0].c_str(), setup.actions(), setup.attributes(), arguments.data(), environ);
    if (error == ENOMEM || error == EAGAIN) {
        return SpawnOutcome::no_memory;
    }
    if (error != 0) {
        return SpawnOutcome::failed;
    }
    wait_for_child(child, signals);
    return SpawnOutcome::started;
}

} // namespace tp
