#pragma once
// TerminalProcess: the real touchpanel, started by the sim in a session of
// its own with a pseudo-terminal as its console (keyboard, screen and
// standard error, and its controlling terminal, so that Ctrl+C written to
// the console is its break key), in the sim's work directory (where POINT
// is), with the given variables added to the sim's environment.
//
// `poll_exit` never blocks. The destructor ends a terminal that still runs
// (SIGTERM, which it answers by closing its channels and exiting; SIGKILL
// after five seconds) and reaps it. Starting throws std::system_error.

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tp::sim {

struct ExitStatus {
    bool signalled = false;
    int code = 0; // the exit status, or the signal's number
};

class TerminalProcess {
  public:
    TerminalProcess(const std::string& program, const std::string& console_path,
                    const std::string& directory,
                    const std::vector<std::pair<std::string, std::string>>& variables,
                    const std::vector<std::string>& unset);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    std::optional<ExitStatus> poll_exit();
    void end();

  private:
    pid_t m_pid = -1;
    std::optional<ExitStatus> m_exit;
};

} // namespace tp::sim
