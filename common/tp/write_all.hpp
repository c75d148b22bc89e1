#pragma once
// write_all: writes every byte of a buffer to a descriptor, the one write
// loop of the programs.
//
// A write that a signal interrupts (EINTR) or cuts short is taken up again
// with what is left; a descriptor that is non-blocking and full (EAGAIN)
// is waited for in poll(). The loop gives up when the descriptor fails (any
// other error, or poll() reports it broken) and, in the stoppable form, when
// `stop` says so: `stop` is asked after every interrupted or partial write
// and every wake-up, so a write that blocks (a terminal whose output is
// stopped, a reader that stopped reading) ends with the signal that
// interrupts it. What was written before the loop gave up stays written.
// The calls go through the table of system_calls.hpp.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace tp {

enum class WriteResult { done, stopped, failed };

// `wake_fd`, when not -1, is watched while the loop waits for room: its
// firing is drained and `stop` asked. `written`, when given, is set to the
// bytes written.
WriteResult write_all(int fd, std::string_view bytes, int wake_fd,
                      const std::function<bool()>& stop, std::size_t* written = nullptr);

// Writes until done or failed; false on failure, with errno saying why.
bool write_all(int fd, std::string_view bytes);

// Writes until done or failed, or until `patience` has passed while a
// non-blocking descriptor stays full: for a peer that may have stopped
// reading, which the writer must not wait for. The first write is tried
// even with no patience at all, and one that takes every byte sets up no
// timer. False when not every byte went, with errno saying why (ETIMEDOUT
// when the time ran out); what went stays written.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds patience);

} // namespace tp
