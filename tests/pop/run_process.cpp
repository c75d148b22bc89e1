#include "run_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace pop_test {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> child_environment(const ProcessSetup& setup) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const auto& name : setup.unset_env) {
            dropped = dropped || key == name;
        }
        for (const auto& [name, value] : setup.set_env) {
            dropped = dropped || key == name;
        }
        if (!dropped) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : setup.set_env) {
        env.push_back(name + "=" + value);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    return {fds[0], fds[1]};
}

// A pseudo-terminal of 80 columns by 25 rows: the master for the test, the
// slave for the child's standard output.
Pipe make_terminal() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        throw std::runtime_error("no pseudo-terminal");
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        throw std::runtime_error("cannot open the pseudo-terminal slave");
    }
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(slave, TIOCSWINSZ, &size);
    return {master, slave};
}

[[noreturn]] void exec_child(const ProcessSetup& setup, char** argv, char** envp, int out_fd,
                             int err_fd) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
        ::_exit(126);
    }
    if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) {
        ::_exit(126);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe(argv[0], argv, envp);
    ::_exit(127);
}

// Reads both descriptors until both are at their end or the deadline passes.
bool drain(int out_fd, int err_fd, std::string& out, std::string& err, Clock::time_point deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = (out_fd >= 0 ? 1 : 0) + 1;
    while (open_count > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[i].fd = -1; // end of file, or EIO from a terminal whose slave is closed
                --open_count;
            }
        }
    }
    return true;
}

} // namespace

ProcessResult run_process(const ProcessSetup& setup) {
    std::vector<std::string> args = setup.argv;
    std::vector<std::string> env = child_environment(setup);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    const Pipe out = setup.stdout_kind == Stdout::terminal ? make_terminal() : make_pipe();
    const Pipe err = make_pipe();
    if (setup.stdout_kind == Stdout::broken_pipe) {
        ::close(out.read_end);
    }
    const auto deadline = Clock::now() + setup.deadline;
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        exec_child(setup, argv.data(), envp.data(), out.write_end, err.write_end);
    }
    ::close(out.write_end);
    ::close(err.write_end);

    ProcessResult result;
    const int out_read = setup.stdout_kind == Stdout::broken_pipe ? -1 : out.read_end;
    result.timed_out = !drain(out_read, err.read_end, result.out, result.err, deadline);
    if (result.timed_out) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out_read >= 0) {
        ::close(out_read);
    }
    ::close(err.read_end);
    if (!result.timed_out && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

} // namespace pop_test
