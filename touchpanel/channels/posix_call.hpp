#pragma once
// The small loops every system call of the Linux devices goes through.
//
// `retry_eintr` repeats a call that a signal interrupted; it is for calls
// whose wait also watches the wake descriptor (see linux_signals.hpp), so a
// terminate request still ends the wait on the next round. `write_all` writes
// every byte, waiting in poll() when the descriptor is non-blocking and full;
// it gives up when `stop` says so (a terminate request) or the descriptor
// fails, and reports which. `stop` is asked after every interrupted or
// partial write and every wake-up, so a write that blocks (a terminal whose
// output is stopped, a reader that stopped reading) ends with the signal
// that interrupts it. `write_within` is for the ways out: it writes what it
// can until a deadline and drops the rest. `wait_readable` blocks until a descriptor can be
// read or the wake descriptor fires, with an optional time limit.

#include "tp/retry_eintr.hpp"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace tp {

enum class WriteResult { done, stopped, failed };

// `wake_fd` may be -1. `written`, when given, is set to the bytes written.
WriteResult write_all(int fd, std::string_view bytes, int wake_fd, const std::function<bool()>& stop,
                      std::size_t* written = nullptr);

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
// Writes one wake-up to an eventfd; safe in a signal handler.
void post_wake_fd(int wake_fd);

} // namespace tp
