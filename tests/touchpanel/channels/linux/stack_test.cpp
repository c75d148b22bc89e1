// The stack plan for the nesting bound: a soft limit raised where the hard
// one allows, the bound lowered to what fits where it does not.

#include "touchpanel/channels/linux/stack.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

constexpr std::size_t in_use = 24 * 1024;
constexpr int wanted = 1000;
constexpr rlim_t needed = in_use + stack_reserve + stack_per_level * wanted;

struct PlanCase {
    const char* name;
    rlim_t soft;
    rlim_t hard;
    rlim_t soft_after;
    int levels;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
    *os << c.name;
}

class StackPlans : public ::testing::TestWithParam<PlanCase> {};

TEST_P(StackPlans, RaiseTheSoftLimitOrLowerTheBound) {
    const PlanCase& c = GetParam();
    const StackPlan plan = plan_stack(c.soft, c.hard, in_use, wanted);
    EXPECT_EQ(plan.soft, c.soft_after);
    EXPECT_EQ(plan.levels, c.levels);
    // Whatever the plan, its levels fit under its limit.
    if (plan.soft != RLIM_INFINITY && plan.levels > 0) {
        EXPECT_LE(in_use + stack_reserve + stack_per_level * static_cast<rlim_t>(plan.levels),
                  plan.soft);
    }
}

constexpr rlim_t kib = 1024;
constexpr rlim_t unlimited = RLIM_INFINITY;
constexpr int fits(rlim_t limit) {
    return limit > in_use + stack_reserve
               ? static_cast<int>((limit - in_use - stack_reserve) / stack_per_level)
               : 0;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, StackPlans,
    ::testing::Values(PlanCase{"Unlimited", unlimited, unlimited, unlimited, wanted},
                      PlanCase{"TheUsual8MiB", 8192 * kib, unlimited, 8192 * kib, wanted},
                      PlanCase{"SoftSmallHardUnlimited", 128 * kib, unlimited, needed, wanted},
                      PlanCase{"SoftSmallHardEnough", 64 * kib, 8192 * kib, needed, wanted},
                      PlanCase{"SoftSmallHardBetween", 64 * kib, 200 * kib, 200 * kib,
                               fits(200 * kib)},
                      PlanCase{"Hard128K", 128 * kib, 128 * kib, 128 * kib, fits(128 * kib)},
                      PlanCase{"Hard64K", 64 * kib, 64 * kib, 64 * kib, fits(64 * kib)},
                      PlanCase{"NoRoomAtAll", 16 * kib, 16 * kib, 16 * kib, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// This process's own limit is enough for the full bound after the call.
TEST(StackForNesting, TheFullBoundFitsUnderTheUsualLimit) {
    EXPECT_EQ(fit_stack_for_nesting(wanted), wanted);
}

} // namespace
} // namespace tp
