#pragma once
// The small loops every system call of the Linux devices goes through.
//
// `retry_eintr` repeats a call that a signal interrupted; it is for calls
// whose wait also watches the wake descriptor (see linux_signals.hpp), so a
// terminate request still ends the wait on the next round. `write_all` writes
// every byte, waiting in poll() when the descriptor is non-blocking and full;
// it gives up when `stop` says so (a terminate request) or the descriptor
// fails, and reports which. `wait_readable` blocks until a descriptor can be
// read or the wake descriptor fires, with an optional time limit.

#include "tp/retry_eintr.hpp"

#include <cerrno>
#include <functional>
#include <string_view>

namespace tp {

enum class WriteResult { done, stopped, failed };

// `wake_fd` may be -1; `stop` is asked after every interruption and wake-up.
WriteResult write_all(int fd, std::string_view bytes, int wake_fd, const std::function<bool()>& stop);

enum class WaitResult { ready, woken, timed_out };

// Waits until `fd` has something to read (or has hung up) or `wake_fd` has
// fired; a fired wake descriptor is drained before returning. `timeout_ms`
// below 0 waits without a limit. `fd` may be -1 to wait for the wake alone.
WaitResult wait_readable(int fd, int wake_fd, int timeout_ms);

// Consumes what was written to an eventfd used as a wake-up.
void drain_wake_fd(int wake_fd);
// Writes one wake-up to an eventfd; safe in a signal handler.
void post_wake_fd(int wake_fd);

} // namespace tp
