// tp_test_guard WATCHED_PID READY_FD DIRECTORY [COMMAND...]
//
// Stays behind a test process, outside its process tree, until that process
// has ended (however it ended: ctest's timeout kills the whole tree with
// SIGKILL, so nothing in the test can clean up then) or until it is sent
// SIGTERM; then kills every process it has adopted and removes DIRECTORY.
//
// It makes itself a child subreaper and runs COMMAND, when given, as its own
// child: whatever that command leaves running (a tmux server, say, and the
// programs in its panes) becomes the guard's when its parent goes, and the
// guard can end it. It answers on READY_FD "PID STATUS\n" (its pid and the
// command's wait status, or 0) once it watches the test process and the
// command has ended, then closes it.

#include "tp_test/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The pids of the processes whose parent is this one, from /proc.
std::vector<pid_t> adopted_children() {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return children;
    }
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat("/proc/" + name + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close_paren = text.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        std::string state;
        std::string parent;
        std::istringstream fields(text.substr(close_paren + 1));
        if (fields >> state >> parent && parent == self) {
            children.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    ::closedir(proc);
    return children;
}

void reap_all() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// Kills every process below this one: children first, then what they leave
// behind, which the subreaper mark hands to this process as they go.
void end_descendants() {
    for (int round = 0; round < 500; ++round) {
        const std::vector<pid_t> children = adopted_children();
        if (children.empty()) {
            return;
        }
        for (const pid_t child : children) {
            ::kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        reap_all();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        return 2;
    }
    const auto watched = static_cast<pid_t>(std::atol(argv[1]));
    const int ready_fd = std::atoi(argv[2]);
    const std::string directory = argv[3];
    ::syscall(SYS_close_range, ready_fd + 1, ~0U, 0);

    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const int test_process = static_cast<int>(::syscall(SYS_pidfd_open, watched, 0));

    int status = 0;
    if (argc > 4 && test_process >= 0) {
        const pid_t command = ::fork();
        if (command == 0) {
            ::sigprocmask(SIG_UNBLOCK, &handled, nullptr);
            ::signal(SIGHUP, SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGPIPE, SIG_DFL);
            ::close(ready_fd);
            ::execvp(argv[4], argv + 4);
            ::_exit(127);
        }
        if (command < 0 || ::waitpid(command, &status, 0) != command) {
            status = 127 << 8;
        }
    }
    const std::string answer = std::to_string(::getpid()) + " " + std::to_string(status) + "\n";
    if (::write(ready_fd, answer.data(), answer.size()) < 0) {
        // Nobody to tell: the test is gone, and the clean-up below runs at once.
    }
    ::close(ready_fd);

    while (test_process >= 0) {
        pollfd waits[2] = {{test_process, POLLIN, 0}, {signals, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            continue;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            break;
        }
        signalfd_siginfo info{};
        if ((waits[1].revents & POLLIN) != 0 &&
            ::read(signals, &info, sizeof info) == sizeof info) {
            if (info.ssi_signo == SIGTERM) {
                break;
            }
            reap_all();
        }
    }
    end_descendants();
    tp::test::remove_tree(directory);
    return 0;
}
