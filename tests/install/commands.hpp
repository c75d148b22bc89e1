#pragma once
// Running a shell command line in the installation tests: its status and
// everything it printed.

#include "tests/e2e/e2e_support.hpp"

#include <array>
#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace tp::e2e {

struct Output {
    int status = -1;
    std::string text; // standard output and standard error together
};

inline Output run(const std::string& command) {
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.text.append(buffer.data(), got);
    }
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

inline bool have_command(const std::string& name) {
    return run("command -v " + shell_quote(name)).status == 0;
}

} // namespace tp::e2e
