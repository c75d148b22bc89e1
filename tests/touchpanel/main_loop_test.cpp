#include "terminal_harness.hpp"

#include <gtest/gtest.h>

namespace tp::testing {
namespace {

TEST(MainLoop, RelaysAnEightCharacterAuxiliaryLineToHostAndRowOne) {
    TerminalHarness t;
    t.auxiliary("ABCDEFGH\r");
    t.run();
    EXPECT_EQ(t.to_host(), "ABCDEFGH\r");
    EXPECT_EQ(t.row_trimmed(1), "ABCDEFGH");
    EXPECT_EQ(t.cursor(), (CursorPosition{1, 9}));
}

TEST(MainLoop, HostScreenCommandShowsItsScreen) {
    TerminalHarness t;
    t.host_line("SCR0");
    t.run();
    EXPECT_EQ(t.screens(), std::vector<std::string>{"SCR0"});
}

TEST(MainLoop, MissingPointingDeviceReportsFiftyThreeAtTwenty) {
    TerminalHarness t;
    t.devices.set_device_open_fault(53);
    t.run();
    EXPECT_TRUE(t.stopped);
    EXPECT_EQ(t.row(1).substr(0, 20), "ERROR 53 AT LINE 20 ");
    EXPECT_EQ(t.row_trimmed(2), "");
    EXPECT_EQ(t.row_trimmed(3), "No RESUME in line 800 of module touchpanel at address 1000:0320");
    EXPECT_EQ(t.row_trimmed(4), "");
    EXPECT_EQ(t.row_trimmed(5), "Hit any key to return to system");
    EXPECT_EQ(t.devices.key_waits(), 1);
}

} // namespace
} // namespace tp::testing
