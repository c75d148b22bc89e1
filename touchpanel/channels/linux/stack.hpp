#pragma once
// Room on the call stack for the terminal's nesting bound.
//
// Each "SCR3" conversation nests the dispatcher once more, so the deepest
// nesting needs `levels * stack_per_level` bytes of the main thread's stack
// on top of what is in use at start-up and a reserve for the innermost
// level's own work (a command, a render, the unwinding of a fault). The
// stack may grow only up to the soft RLIMIT_STACK. `fit_stack_for_nesting`
// raises the soft limit to what the bound needs where the hard limit allows;
// otherwise it gives the number of levels that fit, so that "Out of stack
// space" always comes before the stack runs out, whatever `ulimit -s` says.
// The per-level cost is measured (128 bytes in the release build, 448 under
// the sanitizers) and taken at one and a half times that; the sanitizers'
// larger frames get a larger reserve. What is in use at start-up (the
// environment, the arguments, main's frame with the devices: some 25 KiB) is
// measured when the plan is made.
//
// `plan_stack` is the arithmetic alone, for the tests.

#include <sys/resource.h>

#include <cstddef>

namespace tp {

// GCC says so with __SANITIZE_*__, clang with __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TP_SANITIZED_STACK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TP_SANITIZED_STACK 1
#endif
#endif

#if defined(TP_SANITIZED_STACK)
inline constexpr std::size_t stack_per_level = 672;
inline constexpr std::size_t stack_reserve = 128 * 1024;
#else
inline constexpr std::size_t stack_per_level = 192;
inline constexpr std::size_t stack_reserve = 16 * 1024;
#endif

struct StackPlan {
    rlim_t soft; // the soft limit to set (unchanged when it is enough)
    int levels;  // the nesting levels that fit under it, at most `wanted`
};

StackPlan plan_stack(rlim_t soft, rlim_t hard, std::size_t in_use, int wanted);

// Applies the plan to this process (call it from the main thread, early);
// returns the levels that fit.
int fit_stack_for_nesting(int wanted);

} // namespace tp
