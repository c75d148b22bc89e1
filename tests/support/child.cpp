/*
 * Starts child processes by fork and exec, waits for them, kills them and collects their output.
 * The argument and environment arrays are built before the fork, so the child side goes straight
 * through its setup to execvpe; there a failed change of identity ends in exit 125, a failed exec
 * in 127 and the other checked steps in 126. The parent side keeps the raw wait status once the
 * child is reaped, and from then on the pid is no longer signalled or waited for.
 */
#include "tp_test/child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace tp::test {

namespace {

// The pointers borrow the strings' own buffers, so the strings must outlive the result unchanged;
// exec needs the null at the end.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& text : strings) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// In the child, after the fork: async-signal-safe calls only.
[[noreturn]] void become(const ChildSetup& setup, pid_t parent, char** argv, char** envp) {
    // Groups go first and the user last: once the uid is no longer root, the process may not
    // change its groups.
    if (setup.identity && (::setgroups(0, nullptr) != 0 || ::setgid(setup.identity->gid) != 0 ||
                           ::setuid(setup.identity->uid) != 0)) {
        ::_exit(125);
    }
    // After the change of identity, which clears it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent that died before the prctl sends no death signal any more; a changed parent pid
    // shows that case.
    if (::getppid() != parent) {
        ::_exit(126);
    }
    if (!setup.core_dumps) {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
    if (setup.group == ProcessGroup::its_own) {
        ::setpgid(0, 0);
    }
    int terminal = -1;
    if (!setup.controlling_terminal.empty()) {
        ::setsid();
        // A session leader without a controlling terminal gets one by opening it, hence the new
        // session first.
        terminal = ::open(setup.controlling_terminal.c_str(), O_RDWR);
        if (terminal < 0) {
            ::_exit(126);
        }
    }
    const int null_fd = ::open("/dev/null", O_RDWR);
    // A stream with a negative descriptor in the setup gets the terminal if there is one,
    // otherwise /dev/null.
    const int fallback = terminal >= 0 ? terminal : null_fd;
    const int sources[3] = {setup.stdin_fd, setup.stdout_fd, setup.stderr_fd};
    // Out of the way first, so that one source is not overwritten by another.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        // Copies start at 3, so the dup2 calls below cannot hit one, even with stdout_fd 2 and
        // stderr_fd 1. They close at exec, while dup2 leaves 0 to 2 open.
        moved[i] = ::fcntl(sources[i] >= 0 ? sources[i] : fallback, F_DUPFD_CLOEXEC, 3);
        if (moved[i] < 0) {
            ::_exit(126);
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (::dup2(moved[i], i) < 0) {
            ::_exit(126);
        }
    }
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) {
        ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    // A blocked signal would stay blocked across exec.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(argv[0], argv, envp);
    ::_exit(127);
}

} // namespace

// `set` holds NAME=value entries, `unset` bare names. With TERM=dumb set and LANG unset, the
// inherited TERM and LANG are dropped and TERM=dumb is appended; a name in both lists keeps the
// value from `set`.
std::vector<std::string> edited_environment(const std::vector<std::string>& set,
                                            const std::vector<std::string>& unset) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = name_of(text);
        bool dropped = false;
        for (const std::string& gone : unset) {
            dropped = dropped || gone == name;
        }
        for (const std::string& given : set) {
            dropped = dropped || name_of(given) == name;
        }
        if (!dropped) {
            env.push_back(text);
        }
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

Child::Child(const ChildSetup& setup) {
    if (setup.argv.empty()) {
        throw std::invalid_argument("a child needs a program");
    }
    std::vector<std::string> args = setup.argv;
    std::vector<std::string> env = setup.environment ? *setup.environment : edited_environment({});
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        become(setup, parent, argv.data(), envp.data());
    }
}

// The moved-from object holds pid -1, so its destructor kills nothing.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status) {}

Child::~Child() {
    kill_and_reap();
}

// A reaped pid may already belong to another process, and kill with -1 would reach every process
// it may signal.
void Child::signal(int number) const {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, number);
    }
}

// Also reaps: the first call after the child's end stores the status. Without a pid it reports
// true.
bool Child::ended() {
    if (m_pid <= 0 || m_status) {
        return true;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
    }
    return m_status.has_value();
}

// The child is checked before the clock, so a zero timeout still sees one that has ended. On
// timeout it is left running.
std::optional<int> Child::wait_for(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(1ms);
    }
    return m_status;
}

// A child that ended by itself keeps its own status, and a second call returns the same one.
int Child::kill_and_reap() {
    if (m_pid <= 0) {
        return m_status.value_or(0);
    }
    if (!ended()) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_status = status;
    }
    return *m_status;
}

// Reads all descriptors side by side, since a child blocked on one full pipe would never finish
// the other. On timeout the text read so far stays in the captures.
bool read_to_end(const std::vector<Capture>& captures, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    std::vector<pollfd> open;
    std::vector<std::string*> texts;
    for (const Capture& capture : captures) {
        if (capture.fd >= 0) {
            open.push_back(pollfd{capture.fd, POLLIN, 0});
            texts.push_back(capture.text);
        }
    }
    while (!open.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // Timeout and interruption both go back to the top, where the time left is worked out
        // anew.
        if (::poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) {
            continue;
        }
        // Backwards, so that an erase does not shift the entries still to visit.
        for (std::size_t i = open.size(); i-- > 0;) {
            if (open[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(open[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A read error ends the stream like end of file; both vectors shrink together
                // because they share their index.
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

// Takes the raw wait status, not an exit code: on Linux 768 gives "exit 3" and 9 gives "signal 9".
std::string describe_status(int status) {
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

} // namespace tp::test
