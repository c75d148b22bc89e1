#pragma once
// clock: the monotonic clock that every wait with a time limit measures
// against, and the step from a deadline to a poll() timeout.
//
// Timeouts are whole milliseconds rounded up, so a wait never ends before its
// deadline and then spins; a deadline that has passed gives 0.

#include <algorithm>
#include <chrono>
#include <limits>

namespace tp {

using MonotonicClock = std::chrono::steady_clock;

// `left` as a poll() timeout, at most `cap`.
inline int poll_timeout(
    MonotonicClock::duration left,
    std::chrono::milliseconds cap = std::chrono::milliseconds(std::numeric_limits<int>::max())) {
    const auto rounded = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(rounded, 0, cap.count()));
}

// The milliseconds from now until `deadline`, as a poll() timeout.
inline int milliseconds_until(MonotonicClock::time_point deadline) {
    return poll_timeout(deadline - MonotonicClock::now());
}

} // namespace tp
