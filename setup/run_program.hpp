#pragma once
// Runs another program (systemctl, touchpanel --check, pointd) and waits for
// it: argv as given, never through a shell, so no setting or name can
// change what is run; in `directory` when given, with `environment` when
// given (NAME=VALUE each) and as `user` when given (its groups, then its
// group and user id; only root can). Its standard descriptors are the
// tool's. The exit status, or 127 when it could not be run (the reason on
// standard error).

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace setup {

struct ProgramRun {
    std::vector<std::string> argv;
    std::string directory;
    std::optional<std::vector<std::string>> environment;
    std::string user;
};

int run_program(const ProgramRun& run);

// A program run beside the tool (pointd for `verify`): started with its
// standard input /dev/null and its output the tool's; ended with SIGTERM
// (SIGKILL after two seconds) and reaped when the object goes.
class BackgroundProgram {
  public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool started() const { return m_pid > 0; }

  private:
    pid_t m_pid = -1;
};

} // namespace setup
