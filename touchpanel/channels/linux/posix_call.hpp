#pragma once
// The small loops the Linux devices' waits and writes go through.
//
// `retry_eintr` (tp/retry_eintr.hpp) repeats a call that a signal
// interrupted; it is for calls whose wait also watches the wake descriptor
// (see linux/signals.hpp), so a terminate request still ends the wait on the
// next round. `write_all` (tp/write_all.hpp) writes every byte, waiting in
// poll() when the descriptor is non-blocking and full, and gives up when its
// `stop` says so (a terminate request) or the descriptor fails.
// `write_within` is for the ways out: it writes what it can until a deadline
// and drops the rest. `wait_readable` blocks until a descriptor can be read
// or the wake descriptor fires, with an optional time limit. The last three
// make their write(), poll() and read() calls through the table of
// tp/system_calls.hpp, which tests replace to inject interruptions, full
// descriptors, short writes and failures; `retry_eintr` makes whatever call
// it is given, and `post_wake_fd` its own write (below).

#include "tp/retry_eintr.hpp"
#include "tp/system_calls.hpp"
#include "tp/write_all.hpp"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace tp {

// Writes `bytes` with `fd` made non-blocking for the time of the call (its
// flags are put back), waiting in poll() at most until `deadline`; true when
// every byte was written.
bool write_within(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

enum class WaitResult { ready, woken, timed_out };

// Waits until `fd` has something to read (or has hung up) or `wake_fd` has
// fired; a fired wake descriptor is drained before returning. `timeout_ms`
// below 0 waits without a limit. `fd` may be -1 to wait for the wake alone.
WaitResult wait_readable(int fd, int wake_fd, int timeout_ms);

// Consumes what was written to an eventfd used as a wake-up.
void drain_wake_fd(int wake_fd);
// Writes one wake-up to an eventfd; safe in a signal handler, as it makes
// the system call itself rather than go through the replaceable table.
void post_wake_fd(int wake_fd);

} // namespace tp
