/*
 * Starts the guard program detached from the test and later ends it. The constructor forks twice,
 * gives the program the write end of a pipe as descriptor 3 and waits for one line with the
 * guard's pid and its command's wait status. A pidfd opened from that pid is what finish() signals
 * and waits on; once it is dropped, further calls do nothing.
 */
#include "tp_test/guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace tp::test {

namespace {

// Generous: it bounds a hang of a broken machine, it times nothing.
constexpr int answer_wait_ms = 30000;
constexpr int finish_wait_ms = 30000;

} // namespace

Guard::Guard(const std::string& directory, const std::vector<std::string>& command) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error("guard: no pipe");
    }
    UniqueFd answer(ready[0]);
    UniqueFd answer_end(ready[1]);
    std::vector<std::string> words = {TP_TEST_GUARD, std::to_string(::getpid()), "3", directory};
    words.insert(words.end(), command.begin(), command.end());
    // These pointers refer into words, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    // Only async-signal-safe calls after the fork: the test may have threads.
    const pid_t middle = ::fork();
    if (middle < 0) {
        throw std::runtime_error("guard: fork failed");
    }
    if (middle == 0) {
        ::setsid();
        // The middle process leaves at once, so the guard is neither a child of the test nor a
        // session leader.
        if (::fork() != 0) {
            ::_exit(0);
        }
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        ::dup2(answer_end.get(), 3);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The test's own write end has to go first: while it is open, the loop below would see no end
    // of file and would sit out the full wait.
    answer_end.reset();

    std::string text;
    pollfd wait{answer.get(), POLLIN, 0};
    while (::poll(&wait, 1, answer_wait_ms) > 0) {
        char buffer[64];
        const ssize_t got = ::read(answer.get(), buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // An answer of "4321 0" gives pid 4321 and status 0. If execv fails, the pipe closes without
    // text and this throws.
    if (std::sscanf(text.c_str(), "%d %d", &m_pid, &m_command_status) != 2 || m_pid <= 0) {
        throw std::runtime_error("guard: " TP_TEST_GUARD " did not answer");
    }
    m_process.reset(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
}

Guard::~Guard() {
    finish();
}

void Guard::finish() {
    if (!m_process) {
        return;
    }
    ::syscall(SYS_pidfd_send_signal, m_process.get(), SIGTERM, nullptr, 0);
    pollfd wait{m_process.get(), POLLIN, 0};
    // A pidfd turns readable when its process ends, which for the guard is after it has removed
    // the directory.
    while (::poll(&wait, 1, finish_wait_ms) < 0 && errno == EINTR) {
    }
    m_process.reset();
}

} // namespace tp::test
