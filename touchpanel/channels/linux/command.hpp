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
// The program is a child subreaper (`adopt_orphans`), so whatever a command
// starts stays below it even when its parent ends first. While a command
// runs, a terminate request (SIGTERM, SIGHUP to us) is forwarded as SIGTERM
// to every process below us (the interpreter, the utility it started, what
// that one started or left behind), so that nothing of the command goes on
// drawing on the screen after the terminal has ended; whatever is still
// there 5 seconds later is killed, also when the interpreter itself ended
// earlier. The wait returns once the child has been reaped and, after a
// terminate request, nothing is left below us. Processes a command left
// running when it ended normally are reaped as they end
// (`reap_what_commands_left`, which the one wait runs on SIGCHLD), and
// `end_what_commands_left` (at the end of the terminal) gives them SIGTERM
// and the same grace before SIGKILL.
//
// The end of everything below us is certain, however it forks: being a
// subreaper, we are the parent of whatever is left of a tree whose middle
// has ended, so "no child left" (waitpid's ECHILD) means nothing below us
// at all. After the grace, every process below us is killed, round after
// round (each round lists the tree afresh from /proc/PID/task/*/children
// and kills all of it), until no child is left, for at most 2 seconds: a
// process that forks a copy of itself and exits to slip a kill cannot
// slip a round, since a killed process forks no more. Process groups were
// not taken for this: a command in a group of its own would no longer be
// in the terminal's foreground group, so Ctrl+C would not reach it and its
// reads of the keyboard would stop it, and a process can leave any group;
// a cgroup per command needs a delegated cgroup tree, which neither a
// plain start nor every systemd unit has. The break key (SIGINT) reaches the
// child through the terminal by itself and does not end the wait. The wait
// blocks in poll() on a pidfd and the wake descriptor (in waitpid() where
// the kernel has no pidfd).

#include "touchpanel/channels/devices.hpp"
#include "touchpanel/channels/linux/signals.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tp {

void adopt_orphans();
void reap_what_commands_left();
void end_what_commands_left(const LinuxSignals& signals);

// `end`, when given, learns how a program that was started ended.
SpawnOutcome run_and_wait(const std::vector<std::string>& argv, int keyboard_fd, int screen_fd,
                          const LinuxSignals& signals, std::optional<ProgramEnd>* end = nullptr);

} // namespace tp
