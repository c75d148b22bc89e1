#pragma once
// Running a program for a test: standard output on a pipe, a
// pseudo-terminal or a pipe nobody reads (closed before the start), standard
// error on a pipe, standard input from /dev/null, an edited environment and
// working directory, and a deadline after which the program is killed.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace pop_test {

enum class Stdout { pipe, terminal, broken_pipe };

struct ProcessSetup {
    std::vector<std::string> argv; // argv[0] is looked up on PATH when it has no '/'
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
    std::string cwd; // empty: the test's own
    Stdout stdout_kind = Stdout::pipe;
    std::chrono::milliseconds deadline{10000};
};

struct ProcessResult {
    int exit_code = -1; // -1 when killed by a signal or at the deadline
    bool timed_out = false;
    std::string out;
    std::string err;
};

ProcessResult run_process(const ProcessSetup& setup);

} // namespace pop_test
