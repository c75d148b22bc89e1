#include "touchpanel/channels/linux/clock.hpp"

#include <ctime>

namespace tp {

std::uint64_t ticks_from_time(std::uint64_t seconds, std::uint64_t nanoseconds) {
    // ticks = (s * 1e9 + ns) * 1193180 / (65536 * 1e9). With s * 1193180
    // split as whole * 65536 + rest, the whole part is exact ticks and the
    // rest (below 65536) joins the nanoseconds without overflowing.
    constexpr std::uint64_t billion = 1'000'000'000;
    const std::uint64_t scaled = seconds * ticks_per_65536_seconds;
    const std::uint64_t whole = scaled / 65536;
    const std::uint64_t rest = scaled % 65536;
    return whole + (rest * billion + nanoseconds * ticks_per_65536_seconds) / (65536 * billion);
}

std::uint64_t monotonic_ticks() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return ticks_from_time(static_cast<std::uint64_t>(now.tv_sec),
                           static_cast<std::uint64_t>(now.tv_nsec));
}

std::uint64_t monotonic_milliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U +
           static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000U;
}

} // namespace tp
