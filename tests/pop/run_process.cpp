/*
 * Starts one program with prepared output descriptors, gathers what it writes until both streams
 * end or the deadline passes, then reaps it and turns the wait status into a result. The order of
 * steps matters: the parent's copies of the write ends are closed after the start and before the
 * reading, because a pipe reports its end only once no process holds it open for writing.
 */
#include "tests/pop/run_process.hpp"

#include "tp_test/child.hpp"
#include "tp_test/pty.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace pop_test {

ProcessResult run_process(const ProcessSetup& setup) {
    std::vector<std::string> set;
    for (const auto& [name, value] : setup.set_env) {
        set.push_back(name + "=" + value);
    }
    tp::test::ChildSetup child_setup{.argv = setup.argv,
                                     .environment =
                                         tp::test::edited_environment(set, setup.unset_env),
                                     .cwd = setup.cwd};
    // Standard output: a pipe, an 80x25 pseudo-terminal, or a pipe whose
    // reading end is closed before the start.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    tp::UniqueFd err_read(fds[0]);
    tp::UniqueFd err_write(fds[1]);
    tp::UniqueFd out_read;
    tp::UniqueFd out_write;
    tp::test::Pty terminal;
    if (setup.stdout_kind == Stdout::terminal) {
        terminal.set_window_size(80, 25);
        out_write = terminal.open_slave();
    } else {
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        out_read.reset(fds[0]);
        out_write.reset(fds[1]);
        if (setup.stdout_kind == Stdout::broken_pipe) {
            out_read.reset();
        }
    }
    child_setup.stdout_fd = out_write.get();
    child_setup.stderr_fd = err_write.get();
    tp::test::Child child(child_setup);
    out_write.reset();
    err_write.reset();

    ProcessResult result;
    const int out_fd = setup.stdout_kind == Stdout::terminal ? terminal.master() : out_read.get();
    result.timed_out = !tp::test::read_to_end(
        {{out_fd, &result.out}, {err_read.get(), &result.err}}, setup.deadline);
    // A program can close both streams and go on running, so it gets time to end by itself before
    // the kill. After a timeout that wait is skipped and the kill follows at once.
    if (!result.timed_out) {
        child.wait_for(setup.deadline);
    }
    const int status = child.kill_and_reap();
    if (!result.timed_out && WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

} // namespace pop_test
