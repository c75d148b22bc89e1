#pragma once
// The timer's clock on Linux: CLOCK_MONOTONIC counted in ticks of
// 65536/1193180 s (18.2065 per second), the PC timer's rate.
//
// The conversion is exact integer arithmetic without overflow for any time
// the clock can show. Cannot fail: CLOCK_MONOTONIC is always there.

#include <cstdint>

namespace tp {

inline constexpr std::uint64_t ticks_per_65536_seconds = 1193180;

// Ticks in `seconds` plus `nanoseconds` (below 1e9), rounded down.
std::uint64_t ticks_from_time(std::uint64_t seconds, std::uint64_t nanoseconds);
std::uint64_t monotonic_ticks();
// The same clock in whole milliseconds, for the trace.
std::uint64_t monotonic_milliseconds();

} // namespace tp
