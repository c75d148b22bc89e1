/*
 * Starts other programs with fork and exec, either waiting for the result or keeping them running
 * beside the tool. run_program() prepares the argument list, environment and account in the
 * parent, and the child then sets directory, groups and ids before the exec. BackgroundProgram
 * ties a child to the life of an object, whose destructor ends and reaps it.
 */
#include "setup/run_program.hpp"

#include "tp/retry_eintr.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace setup {

int run_program(const ProgramRun& run) {
    // These pointers borrow the strings in run.argv, and exec needs the null pointer at the end of
    // the list.
    std::vector<char*> argv;
    for (const std::string& word : run.argv) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (run.environment) {
        for (const std::string& entry : *run.environment) {
            envp.push_back(const_cast<char*>(entry.c_str()));
        }
        envp.push_back(nullptr);
    }
    // Looked up before the fork: nothing but system calls after it.
    std::optional<passwd> account;
    // The account's strings, such as pw_name, point into this buffer, so it has to live as long as
    // account is used.
    std::vector<char> buffer(16384);
    if (!run.user.empty()) {
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwnam_r(run.user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr) {
            std::fprintf(stderr, "touchpanel-setup: no user %s to run %s as\n", run.user.c_str(),
                         run.argv[0].c_str());
            return 127;
        }
        account = entry;
    }
    std::vector<gid_t> groups(64);
    int group_count = static_cast<int>(groups.size());
    if (account &&
        ::getgrouplist(account->pw_name, account->pw_gid, groups.data(), &group_count) < 0) {
        group_count = 0;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("touchpanel-setup: fork");
        return 127;
    }
    if (child == 0) {
        // Comes before the change of user, so the directory is entered with the tool's own rights.
        if (!run.directory.empty() && ::chdir(run.directory.c_str()) != 0) {
            std::fprintf(stderr, "touchpanel-setup: %s: %s\n", run.directory.c_str(),
                         std::strerror(errno));
            ::_exit(127);
        }
        // The order matters: once setuid has given up root, the groups could no longer be changed.
        if (account && (::setgroups(static_cast<std::size_t>(group_count), groups.data()) != 0 ||
                        ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0)) {
            std::fprintf(stderr, "touchpanel-setup: cannot become %s: %s\n", run.user.c_str(),
                         std::strerror(errno));
            ::_exit(127);
        }
        // A given environment replaces the tool's entirely, and execve does not search PATH, so
        // argv[0] must then be a path.
        if (run.environment) {
            ::execve(argv[0], argv.data(), envp.data());
        } else {
            ::execvp(argv[0], argv.data());
        }
        // Reached only when the exec failed; _exit leaves the parent's copied output buffers
        // unflushed.
        std::fprintf(stderr, "touchpanel-setup: %s cannot be run: %s\n", argv[0],
                     std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    if (tp::retry_eintr([&] { return ::waitpid(child, &status, 0); }) != child) {
        return 127;
    }
    // As in a shell, a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv) {
    std::vector<char*> words;
    for (const std::string& word : argv) {
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        // Keeps the program from reading input typed for the tool.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
        }
        ::execvp(words[0], words.data());
        std::fprintf(stderr, "touchpanel-setup: %s cannot be run: %s\n", words[0],
                     std::strerror(errno));
        ::_exit(127);
    }
}

BackgroundProgram::~BackgroundProgram() {
    // Without a child there is nothing to end, and kill with -1 would signal every process the
    // tool may signal.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    // 200 rounds of 10 ms make the two seconds; a child that has exited is reaped here and the
    // function returns.
    for (int round = 0; round < 200; ++round) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            return;
        }
        ::usleep(10000);
    }
    ::kill(m_pid, SIGKILL);
    tp::retry_eintr([&] { return ::waitpid(m_pid, nullptr, 0); });
}

} // namespace setup
