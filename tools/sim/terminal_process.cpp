/*
 * Starts a program on a given console and follows it until it is reaped. The constructor prepares
 * the environment, forks, and has the child set up its session, console, directory and signals
 * before the exec. poll_exit and end share m_exit: once it is set, the process has been reaped and
 * its pid is neither waited for nor signalled again.
 */
#include "tools/sim/terminal_process.hpp"

#include "tools/harness/posix_io.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tp::sim {

namespace {

// Copies the sim's environment without the names in either list, then appends the given variables.
// A name that is in both lists is therefore still set.
std::vector<std::string>
environment(const std::vector<std::pair<std::string, std::string>>& variables,
            const std::vector<std::string>& unset) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [variable, value] : variables) {
            replaced = replaced || variable == name;
        }
        for (const std::string& variable : unset) {
            replaced = replaced || variable == name;
        }
        if (!replaced) {
            out.push_back(text);
        }
    }
    for (const auto& [variable, value] : variables) {
        out.push_back(variable + "=" + value);
    }
    return out;
}

// waitpid is called without WUNTRACED, so a status that is not a signal death is a normal exit.
ExitStatus status_of(int status) {
    if (WIFSIGNALED(status)) {
        return {true, WTERMSIG(status)};
    }
    return {false, WEXITSTATUS(status)};
}

} // namespace

TerminalProcess::TerminalProcess(const std::string& program, const std::string& console_path,
                                 const std::string& directory,
                                 const std::vector<std::pair<std::string, std::string>>& variables,
                                 const std::vector<std::string>& unset) {
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    const std::vector<std::string> env_strings = environment(variables, unset);
    // These pointers lead into env_strings, which must stay alive and unchanged until the exec;
    // execve needs the null pointer at the end.
    std::vector<char*> env;
    for (const std::string& entry : env_strings) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};

    m_pid = ::fork();
    if (m_pid < 0) {
        harness::throw_errno("cannot start " + program);
    }
    if (m_pid == 0) {
        ::setsid();
        // Opened without O_NOCTTY: the console becomes the controlling terminal.
        const int console = ::open(console_path.c_str(), O_RDWR);
        // A failure in the child cannot throw to the sim; it shows up later as exit status 127
        // from poll_exit.
        if (console < 0 || ::dup2(console, 0) < 0 || ::dup2(console, 1) < 0 ||
            ::dup2(console, 2) < 0 || ::chdir(directory.c_str()) != 0) {
            ::_exit(127);
        }
        // If open returned 0, 1 or 2, the descriptor is itself one of the standard streams and
        // must stay open.
        if (console > 2) {
            ::close(console);
        }
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        // Ignored signals and the signal mask survive an exec, so both are reset; otherwise the
        // terminal could start deaf to Ctrl+C or SIGTERM.
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) {
            ::sigaction(signal_number, &action, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv, env.data());
        ::_exit(127);
    }
}

TerminalProcess::~TerminalProcess() {
    end();
}

std::optional<ExitStatus> TerminalProcess::poll_exit() {
    // A known exit is returned from memory, because a reaped pid can be waited for only once and
    // may be given to another process.
    if (m_exit || m_pid <= 0) {
        return m_exit;
    }
    int status = 0;
    if (tp::retry_eintr([&] { return ::waitpid(m_pid, &status, WNOHANG); }) == m_pid) {
        m_exit = status_of(status);
    }
    return m_exit;
}

// Does nothing if the process never started or has already gone, so calling it before the
// destructor does is harmless. Otherwise it blocks, polling every 10 ms for up to 5 seconds before
// it kills.
void TerminalProcess::end() {
    if (m_pid <= 0 || poll_exit()) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!poll_exit() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!m_exit) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught or ignored, so this wait may block; it also reaps the child,
        // which would otherwise remain a zombie.
        tp::retry_eintr([&] { return ::waitpid(m_pid, &status, 0); });
        m_exit = status_of(status);
    }
}

} // namespace tp::sim
