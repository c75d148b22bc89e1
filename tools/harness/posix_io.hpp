#pragma once
// The few system-call loops the demo and the sim need, in one place.
//
// `retry_eintr` (tp/retry_eintr.hpp) repeats a call that a signal
// interrupted. `read_some` takes
// what a non-blocking descriptor has (empty when nothing is waiting) and
// reports a hang-up or an error as `closed`. `write_all` writes every byte
// to a non-blocking descriptor, waiting in poll() while it is full, but never
// longer than the given time: the driver must not hang on a peer that stopped
// reading, so bytes that cannot go within it are dropped and it says so.
// `throw_errno` turns a failed call into std::system_error with its name.

#include "tp/retry_eintr.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

namespace tp::harness {

[[noreturn]] void throw_errno(const std::string& what);

struct ReadResult {
    std::string bytes;
    bool closed = false;
};

ReadResult read_some(int fd);

bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds patience);

} // namespace tp::harness
