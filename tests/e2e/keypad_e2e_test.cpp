// The full keypad end to end: touch reports written to the POINT FIFO
// become key codes at the host, each after one bell; touches outside the
// keys send nothing and go back through the release wait.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace tp::e2e {
namespace {

bool screen_shown(const Rig& rig, const std::string& name) {
    return rig.pane.wait_for([&](const Screen& rows) { return rows[24].ends_with(" " + name); });
}

struct KeyCell {
    const char* report;
    const char* key;
};

// One terminal run answers a prompt per key cell; "SCR0" after each key code
// takes it back to idle polling.
TEST(Keypad, EveryKeyCellSendsItsCodeAfterOneBell) {
    const KeyCell cells[] = {{"T 005 007", "1"},
                             {"T 060 007", "0"},
                             {"T 005 012", "4"},
                             {"T 060 012", "5"},
                             {"T 005 021", "8"},
                             {"T 035 021", "C"},
                             {"T 060 021", "9"},
                             // Bounds belong to their zones.
                             {"T 003 005", "1"},
                             {"T 065 022", "9"},
                             {"T 042 020", "C"}};
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    std::string expected;
    for (const KeyCell& cell : cells) {
        SCOPED_TRACE(cell.report);
        rig.host.write("SCR1\rTOUCH A KEY\r");
        ASSERT_TRUE(screen_shown(rig, "SCR1")) << rig.pane.dump();
        ASSERT_TRUE(rig.wait_blocked());
        rig.pane.clear_bell();
        rig.touch("0");
        rig.touch(cell.report);
        expected += cell.key;
        expected += '\r';
        ASSERT_TRUE(rig.host.read_until(expected)) << rig.host.received();
        EXPECT_TRUE(rig.pane.wait_for_bell());
        rig.host.write("SCR0\r");
        ASSERT_TRUE(screen_shown(rig, "SCR0")) << rig.pane.dump();
        ASSERT_TRUE(rig.wait_blocked());
    }
    EXPECT_EQ(rig.host.received(), expected);
}

TEST(Keypad, TouchesOutsideTheKeysSendNothingAndWaitForARelease) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR1\rTOUCH A KEY\r");
    ASSERT_TRUE(screen_shown(rig, "SCR1")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    rig.pane.clear_bell();
    // Until the panel is reported released, no touch counts.
    rig.touch("T 005 007");
    for (const char* outside :
         {"T 035 007", "T 035 012", "T 002 007", "T 005 019", "T 01", "T 066 007"}) {
        rig.touch("0");
        rig.touch(outside);
    }
    // Released, then a touch outside, then a key cell without a release in
    // between: the release wait takes that touch.
    rig.touch("0");
    rig.touch("T 035 007");
    rig.touch("T 060 012");
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.host.read_for(50ms), "");
    EXPECT_FALSE(rig.pane.bell_seen());
    // "0" reports while waiting for the touch are passed over.
    rig.touch("0");
    rig.touch("0");
    rig.touch("0");
    rig.touch("T 060 012");
    ASSERT_TRUE(rig.host.read_until("5\r")) << rig.host.received();
    EXPECT_TRUE(rig.pane.wait_for_bell());
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.host.received(), "5\r");
}

// POINT may be a terminal device: it is switched to raw input while the
// terminal runs and given back as it was.
TEST(Keypad, TerminalDeviceAsPointIsReadRawAndGivenBack) {
    Rig rig;
    Pty panel(PtyMode::cooked);
    const std::string panel_before = panel.settings();
    ::unlink(rig.point_path.c_str());
    std::filesystem::create_symlink(panel.slave_path(), rig.point_path);
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    EXPECT_TRUE(panel.raw());
    rig.host.write("SCR1\rTOUCH A KEY\r");
    ASSERT_TRUE(screen_shown(rig, "SCR1")) << rig.pane.dump();
    panel.write("0\r\nT 060 021\r\n");
    ASSERT_TRUE(rig.host.read_until("9\r")) << rig.host.received();
    // Nothing came back to the panel: no echo.
    EXPECT_EQ(panel.read_for(50ms), "");
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended());
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(panel.settings(), panel_before);
}

} // namespace
} // namespace tp::e2e
