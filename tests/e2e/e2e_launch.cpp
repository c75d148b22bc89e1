// e2e_launch: runs one program under test in a tmux pane and records, for the
// test that started it, what only a process on that terminal can see.
//
//     e2e_launch STATE_DIR PROGRAM [ARGUMENT...]
//
// Files written to STATE_DIR (each made whole under a temporary name first):
//   tty-before  the settings of standard input, as `stty -g` prints them, or
//               "none" when it is not a terminal; taken before the program
//   pid         the program's process id, once it is running
//   tty-after   the same settings, taken right after the program ended
//   left-running  how many processes started below the program were still
//               running 2 seconds after it ended (they are then killed)
//   status      "exit N" or "signal N"; written last, so its presence means
//               that the program has ended and every other file is there
//
// The launcher ignores the break key and SIGTERM (the test signals the
// program by its pid; the program gets the default handling back), adopts
// orphaned descendants as a subreaper, and after the program has ended turns
// echo off and waits until it is killed, so that the pane keeps the screen as
// the program left it and stray key presses change nothing.

#include "tests/e2e/terminal_settings.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

std::string state_dir;

void put_file(const char* name, const std::string& text) {
    const std::string path = state_dir + "/" + name;
    const std::string temporary = path + ".tmp";
    if (FILE* out = std::fopen(temporary.c_str(), "w")) {
        std::fputs(text.c_str(), out);
        std::fclose(out);
        std::rename(temporary.c_str(), path.c_str());
    }
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Reaps what has ended; true while some child of ours is still running.
bool children_running() {
    for (;;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) {
            continue;
        }
        return pid == 0;
    }
}

// Kills every child of ours (orphans adopted as subreaper); returns how many.
int kill_children() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const std::string stat_path = std::string("/proc/") + entry->d_name + "/stat";
            FILE* in = std::fopen(stat_path.c_str(), "r");
            if (in == nullptr) {
                continue;
            }
            char line[1024] = {};
            const bool read = std::fgets(line, sizeof line, in) != nullptr;
            std::fclose(in);
            const char* close_paren = read ? std::strrchr(line, ')') : nullptr;
            char state = 0;
            int parent = 0;
            if (close_paren != nullptr &&
                std::sscanf(close_paren + 1, " %c %d", &state, &parent) == 2 &&
                std::to_string(parent) == self && state != 'Z') {
                ::kill(std::atoi(entry->d_name), SIGKILL);
                ++count;
            }
        }
        ::closedir(proc);
    }
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    return count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: e2e_launch STATE_DIR PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    state_dir = argv[1];
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGQUIT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);

    put_file("tty-before", tp::e2e::settings_text(STDIN_FILENO));
    const pid_t child = ::fork();
    if (child == 0) {
        // Let the test read where the program waits (/proc/PID/syscall) even
        // where ptrace is limited to descendants.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        ::execv(argv[2], argv + 2);
        std::perror("e2e_launch: exec");
        ::_exit(127);
    }
    if (child < 0) {
        put_file("status", "exit 127");
        return 127;
    }
    put_file("pid", std::to_string(child));

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    put_file("tty-after", tp::e2e::settings_text(STDIN_FILENO));

    int waited_ms = 0;
    while (children_running() && waited_ms < 2000) {
        sleep_ms(10);
        waited_ms += 10;
    }
    put_file("left-running", std::to_string(children_running() ? kill_children() : 0));

    termios t{};
    if (::tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &t);
    }
    put_file("status", WIFSIGNALED(status)
                           ? std::string("signal ") + std::to_string(WTERMSIG(status))
                           : std::string("exit ") + std::to_string(WEXITSTATUS(status)));
    for (;;) {
        ::pause();
    }
}
