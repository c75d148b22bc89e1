#pragma once
// Running a program on Linux and waiting for it to end.
//
// The program is started with posix_spawn (not posix_spawnp): argv[0] is the
// path exactly as given, the environment and working directory are ours,
// the keyboard and screen descriptors become its standard input and output,
// and it gets an empty signal mask and the default handling of the signals
// we catch or ignore. glibc's posix_spawn reports a failed exec (a missing
// or non-executable program) as its error return, so every way the program
// can fail to start is seen here: ENOMEM and EAGAIN give `no_memory`, any
// other error `failed`.
//
// While it runs, a terminate request (SIGTERM, SIGHUP to us) is forwarded as
// SIGTERM to it and every process below it (the utility the interpreter
// started), so that nothing of the command goes on drawing on the screen
// after the terminal has ended; if it is still there 5 seconds later, it and
// the processes below it are killed. The wait
// returns once the child has been reaped. The break key (SIGINT) reaches the
// child through the terminal by itself and does not end the wait. The wait
// blocks in poll() on a pidfd and the wake descriptor (in waitpid() where
// the kernel has no pidfd).

#include "devices.hpp"
#include "linux_signals.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tp {

// `end`, when given, learns how a program that was started ended.
SpawnOutcome run_and_wait(const std::vector<std::string>& argv, int keyboard_fd, int screen_fd,
                          const LinuxSignals& signals, std::optional<ProgramEnd>* end = nullptr);

} // namespace tp
