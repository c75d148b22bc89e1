// The main polling loop's waits. Its conversations (which step dispatches
// which host line, the relay, when a keypad request is served) are scenario
// files: scenarios/passes.scenario, relay.scenario, keypad_requests.scenario.

#include "tests/touchpanel/terminal_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tp::testing {
namespace {

TEST(MainLoop, IdlePassesWaitForEitherPortInsteadOfSpinning) {
    // Hours of virtual time without input: a spinning loop would look at the
    // queues without end (the spin limit stops it); a waiting one sleeps on
    // both ports and wakes for whichever delivers first.
    constexpr std::uint64_t hours = 18 * 3600 * 3;
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r", hours);
    t.host_line("SCR4", 2 * hours);
    t.run();
    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
    EXPECT_EQ(t.screens(), std::vector<std::string>{"SCR4"});
    ASSERT_FALSE(t.devices.serial_waits().empty());
    EXPECT_EQ(t.devices.serial_waits().front(), port_bit(host_port) | port_bit(auxiliary_port));
    EXPECT_LT(t.devices.queue_looks(), 100);
}

} // namespace
} // namespace tp::testing
