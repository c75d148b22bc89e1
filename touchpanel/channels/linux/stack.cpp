#include "touchpanel/channels/linux/stack.hpp"

#include <sys/auxv.h>

#include <algorithm>
#include <cstdint>

namespace tp {

StackPlan plan_stack(rlim_t soft, rlim_t hard, std::size_t in_use, int wanted) {
    const rlim_t needed =
        in_use + stack_reserve + stack_per_level * static_cast<rlim_t>(std::max(wanted, 0));
    if (soft != RLIM_INFINITY && soft < needed) {
        soft = hard == RLIM_INFINITY ? needed : std::max(soft, std::min(needed, hard));
    }
    if (soft == RLIM_INFINITY || soft >= needed) {
        return {soft, std::max(wanted, 0)};
    }
    const rlim_t spare = soft > in_use + stack_reserve ? soft - in_use - stack_reserve : 0;
    return {soft, static_cast<int>(
                      std::min<rlim_t>(spare / stack_per_level, static_cast<rlim_t>(wanted)))};
}

int fit_stack_for_nesting(int wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) != 0) {
        return wanted;
    }
    // The stack grows down from just above the program's file name, the
    // highest string the kernel put there; below it lie the environment, the
    // arguments and the frames so far.
    const auto top = static_cast<std::uintptr_t>(::getauxval(AT_EXECFN));
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::size_t in_use = top > here ? top - here + 4096 : 64 * 1024;
    const StackPlan plan = plan_stack(limit.rlim_cur, limit.rlim_max, in_use, wanted);
    if (plan.soft != limit.rlim_cur) {
        limit.rlim_cur = plan.soft;
        if (::setrlimit(RLIMIT_STACK, &limit) != 0) {
            ::getrlimit(RLIMIT_STACK, &limit);
            return plan_stack(limit.rlim_cur, limit.rlim_cur, in_use, wanted).levels;
        }
    }
    return plan.levels;
}

} // namespace tp
