#pragma once
// The few system-call loops the demo and the sim need, in one place.
//
// `retry_eintr` (tp/retry_eintr.hpp) repeats a call that a signal
// interrupted. `read_some` takes
// what a non-blocking descriptor has (empty when nothing is waiting) and
// reports a hang-up or an error as `closed`. Writes go through the one
// write loop, in its patient form (tp/write_all.hpp): the driver must not
// hang on a peer that stopped reading, so bytes that cannot go within the
// time given are dropped and it says so. `throw_errno` turns a failed call into std::system_error
// with its name.

#include "tp/retry_eintr.hpp"

#include <cerrno>
#include <string>

namespace tp::harness {

[[noreturn]] void throw_errno(const std::string& what);

struct ReadResult {
    std::string bytes;
    bool closed = false;
};

ReadResult read_some(int fd);

} // namespace tp::harness
