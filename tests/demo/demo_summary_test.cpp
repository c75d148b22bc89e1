// The demo's closing line: the terminal's stop read from its trace, and every
// reason named once.

#include "tools/demo/demo_summary.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tp::demo {
namespace {

// Each record ends in a newline, so a case appends its own records directly. A second copy of this
// line begins a new run, after which an earlier "stop break" no longer counts.
constexpr std::string_view start = "touchpanel-trace 1 start 2027-01-02T00:00:00.000Z "
                                   "touchpanel 1.0.0 pid 7\n";

struct StopCase {
    const char* what;
    // The whole trace as text, one record per line; empty stands for no trace.
    std::string trace;
    // Empty when there is no stop to name: no trace, a run still going, or a stop by "terminate".
    std::optional<std::string> reason;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StopCase. A failure then shows the label instead of the raw members.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.what;
}

class TraceStop : public testing::TestWithParam<StopCase> {};

// With "fault 69 checkpoint 303" before "stop fault 69", the reason gives code and line, even
// though a fault 19 record lies between them. With "stop fault 57" alone there is no line to give.
TEST_P(TraceStop, NamesHowTheTerminalStopped) {
    EXPECT_EQ(terminal_stop_reason(GetParam().trace), GetParam().reason);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Traces, TraceStop, testing::Values(
    StopCase{"no trace", "", std::nullopt},
    StopCase{"a run that goes on", std::string(start) + "4 open host /dev/pts/3\n", std::nullopt},
    StopCase{"the break key", std::string(start) + "900 stop break\n1200 exit 0\n",
             "the terminal stopped on the break key"},
    StopCase{"a fault with its report line",
             std::string(start) + "900 fault 69 checkpoint 303\n900 fault 19 checkpoint 303\n"
                                  "900 stop fault 69\n",
             "the terminal stopped with ERROR 69 AT LINE 303"},
    StopCase{"a fault known only by its stop", std::string(start) + "900 stop fault 57\n",
             "the terminal stopped with fault 57"},
    StopCase{"an internal fault", std::string(start) + "900 stop internal Out of stack space\n",
             "the terminal stopped: Out of stack space"},
    StopCase{"told to go by the demo", std::string(start) + "900 stop terminate\n", std::nullopt},
    StopCase{"only the last run counts",
             std::string(start) + "900 stop break\n" + std::string(start) + "5 open host x\n",
             std::nullopt}), tp::test::CaseName());
// clang-format on

TEST(DemoSummary, NamesEveryReasonOnce) {
    const std::optional<std::string> brk = "the terminal stopped on the break key";
    // The script ended for a reason of its own, so the terminal's reason is added after "; ".
    EXPECT_EQ(
        demo_summary("stopped: the host is taken over by hand (a touch)", ScriptEnd::own, brk),
        "stopped: the host is taken over by hand (a touch); the terminal stopped on the "
        "break key");
    // Here both texts tell of the same stop, so the detailed reason replaces the general one
    // instead of following it.
    EXPECT_EQ(demo_summary("stopped: the terminal stopped", ScriptEnd::by_terminal_stop, brk),
              "stopped: the terminal stopped on the break key");
    // Without a reason from the trace, the general text must remain.
    EXPECT_EQ(
        demo_summary("stopped: the terminal stopped", ScriptEnd::by_terminal_stop, std::nullopt),
        "stopped: the terminal stopped");
    EXPECT_EQ(demo_summary("complete (1 round of the conversation)", ScriptEnd::own, std::nullopt),
              "complete (1 round of the conversation)");
}

} // namespace
} // namespace tp::demo
