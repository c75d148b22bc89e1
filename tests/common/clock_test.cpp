// A deadline as a poll() timeout: rounded up to whole milliseconds, never
// below 0, never above the cap.

#include "tp/clock.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

using namespace std::chrono_literals;

struct TimeoutCase {
    MonotonicClock::duration left;
    std::chrono::milliseconds cap;
    int timeout;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TimeoutCase. Nanoseconds keep the 1ns and 1500us cases exact.
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(c.left).count();
    *os << (left < 0 ? "minus " : "") << std::abs(left) << "ns left, cap " << c.cap.count() << "ms";
}

class PollTimeout : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(PollTimeout, RoundedUpAndBounded) {
    EXPECT_EQ(poll_timeout(GetParam().left, GetParam().cap), GetParam().timeout);
}

// 1ns must give 1 and not 0, or a poll loop would spin until the deadline; 1500us gives 2 for the
// same reason. 90s is held to its cap of 60000, while 48h lies under its cap and still fits an
// int.
INSTANTIATE_TEST_SUITE_P(Table, PollTimeout,
                         ::testing::Values(TimeoutCase{-5s, 60s, 0}, TimeoutCase{0ms, 60s, 0},
                                           TimeoutCase{1ns, 60s, 1}, TimeoutCase{1ms, 60s, 1},
                                           TimeoutCase{1500us, 60s, 2},
                                           TimeoutCase{59999ms, 60s, 59999},
                                           TimeoutCase{90s, 60s, 60000},
                                           TimeoutCase{48h, 1000h, 172800000}),
                         tp::test::CaseName());

// The bound of 9000 leaves a second for the time that passes between the two clock readings.
TEST(MillisecondsUntil, APassedDeadlineIsNoWaitAndAFarOneIsAWait) {
    EXPECT_EQ(milliseconds_until(MonotonicClock::now() - 1s), 0);
    EXPECT_GT(milliseconds_until(MonotonicClock::now() + 10s), 9000);
}

} // namespace
} // namespace tp
