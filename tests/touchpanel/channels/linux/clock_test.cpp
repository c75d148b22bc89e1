#include "touchpanel/channels/linux/clock.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

TEST(LinuxClock, TicksFromTime) {
    struct Case {
        std::uint64_t seconds;
        std::uint64_t nanoseconds;
        std::uint64_t ticks;
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 54'925'000, 0}, // just short of one tick (54.9254 ms)
        {0, 54'926'000, 1},
        {15, 0, 273},     // the reminder's period
        {3600, 0, 65543}, // 3600 * 1193180 / 65536 = 65543.3
        {86400, 0, 1573040},
        // Long uptimes stay exact: no overflow in the arithmetic.
        {10'000'000'000ULL, 999'999'999, 182'064'819'354ULL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ticks_from_time(c.seconds, c.nanoseconds), c.ticks)
            << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

TEST(LinuxClock, MonotonicTicksNeverGoBack) {
    const std::uint64_t first = monotonic_ticks();
    EXPECT_LE(first, monotonic_ticks());
}

} // namespace
} // namespace tp
