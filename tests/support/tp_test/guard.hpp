#pragma once
// Guard: clean-up that outlives the test process. ctest's timeout ends a
// test with SIGKILL, sent to the test and every process below it, so neither
// a destructor nor a child of the test can clean up then. A guard is the
// program tp_test_guard started outside the test's process tree (a double
// fork): it waits until the test process has ended, or until its owner here
// lets it go, then kills what it adopted and removes its directory.
//
// With a command, the guard runs it first as its own child and the start
// waits for it: a daemon the command leaves behind (a tmux server) is then
// the guard's to end. Starting throws std::runtime_error when the guard does
// not answer within a generous deadline.

#include "tp/unique_fd.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace tp::test {

class Guard {
  public:
    explicit Guard(const std::string& directory, const std::vector<std::string>& command = {});
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    pid_t pid() const { return m_pid; }
    // The wait status of the command (0 without one).
    int command_status() const { return m_command_status; }
    // Has the guard clean up now, and waits (bounded) until it has.
    void finish();

  private:
    pid_t m_pid = -1;
    UniqueFd m_process;
    int m_command_status = 0;
};

} // namespace tp::test
