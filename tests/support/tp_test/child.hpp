#pragma once
// Child: a program a test runs, with a bounded wait. The child is killed
// with SIGKILL when the test process ends in any way (PR_SET_PDEATHSIG, so
// also when ctest's timeout kills the test) and, if still running, when the
// object goes; it is always reaped.
//
// The setup names the program and its arguments, the whole environment (or
// the test's own), the working directory and what its standard descriptors
// are (the test's descriptors are duplicated onto them; none: /dev/null).
// With a controlling terminal the child starts a session of its own and
// opens that terminal, as a login would, for every standard descriptor not
// given otherwise. With an identity it gives up the test's user, group and
// supplementary groups first. A child that cannot be set up exits with 125
// (identity), 126 (directory, descriptors) or 127 (program not run). The
// kill at the test's end follows the thread that made the child: make it on
// the thread that waits for it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tp::test {

using namespace std::chrono_literals;

struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The process group a child starts in: the test's, or one of its own (so
// that a terminal's signals and job control leave it alone).
enum class ProcessGroup { the_tests, its_own };

struct ChildSetup {
    std::vector<std::string> argv{}; // argv[0] is looked up on PATH when it has no '/'
    std::optional<std::vector<std::string>> environment{}; // NAME=VALUE; none: the test's own
    std::string cwd{};                                     // empty: the test's own
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    std::string controlling_terminal{};
    std::optional<Identity> identity{};
    bool core_dumps = true;
    ProcessGroup group = ProcessGroup::the_tests;
};

// The test's environment with `set` entries (NAME=VALUE) replacing or adding
// and the variables named in `unset` removed.
std::vector<std::string> edited_environment(const std::vector<std::string>& set,
                                            const std::vector<std::string>& unset = {});

class Child {
  public:
    explicit Child(const ChildSetup& setup);
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return m_pid; }
    void signal(int number) const;
    // True once the child has ended (and been reaped).
    bool ended();
    // The wait status once the child has ended within `within`; nothing when
    // it still runs (it is left running).
    std::optional<int> wait_for(std::chrono::milliseconds within = 20s);
    // Kills a child that still runs, and reaps it; the wait status.
    int kill_and_reap();
    std::optional<int> status() const { return m_status; }

  private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

// Reads each descriptor into its text until every one is at its end (end of
// file, or the EIO of a pty master whose slave side has gone) or `within`
// has passed; false then.
struct Capture {
    int fd = -1;
    std::string* text = nullptr;
};
bool read_to_end(const std::vector<Capture>& captures, std::chrono::milliseconds within = 20s);

// What a wait status says, as one word: "exit N" or "signal N".
std::string describe_status(int status);

} // namespace tp::test
