#pragma once
// Runs another program (systemctl, touchpanel --check, pointd) and waits for
// it: argv as given, never through a shell, so no setting or name can
// change what is run; in `directory` when given, with `environment` when
// given (NAME=VALUE each) and as `user` when given (its groups, then its
// group and user id; only root can). Its standard descriptors are the
// tool's. The exit status, or 127 when it could not be run (the reason on
// standard error).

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

} // namespace setup
