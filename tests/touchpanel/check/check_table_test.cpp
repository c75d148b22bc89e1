// The dry run's table as text: rows folded under their column, the fix of a
// row that does not hold, the summary, and no control byte let through.

#include "touchpanel/check/check_table.hpp"
#include "touchpanel/terminal.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

// Details start in column 23, behind the status and the name. The 78-character setting has no
// space to fold at, so it stays whole and ends in column 100; the rest of the sentence goes to the
// next line, under the column. The fix has a line of its own, and the summary counts failures
// against all rows.
TEST(CheckTable, RowsFoldUnderTheirColumnAndFailuresCarryTheirFix) {
    CheckTable table;
    table.add(Holds::yes, "console", "80x25, room for the terminal's 80x25");
    table.add(Holds::no, "auxiliary port",
              "TOUCHPANEL_COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AUX00001-if00-port0 "
              "does not exist (No such file or directory)",
              "set TOUCHPANEL_COM2 to the adapter's name");
    EXPECT_FALSE(table.all_hold());
    EXPECT_EQ(table.render(),
              "touchpanel --check: what the terminal needs, as it would find it now\n"
              "ok    console         80x25, room for the terminal's 80x25\n"
              "FAIL  auxiliary port  "
              "TOUCHPANEL_COM2=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_AUX00001-if00-port0\n"
              "                      does not exist (No such file or directory)\n"
              "      fix: set TOUCHPANEL_COM2 to the adapter's name\n"
              "1 of 2 checks do not hold\n");
}

TEST(CheckTable, AllHoldingSaysSoAndControlBytesAreEscaped) {
    CheckTable table;
    // One byte is the escape character and the other, 0x9b, a C1 control above ASCII; a filter for
    // codes below 0x20 alone would miss it.
    table.add(Holds::yes, "POINT", "/run/touchpanel/POINT\x1b[2J: written by pid 7, evil\x9b");
    EXPECT_TRUE(table.all_hold());
    const std::string text = table.render();
    EXPECT_NE(text.find("POINT\\x1b[2J: written by pid 7, evil\\x9b\n"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("everything holds: the terminal can start\n")) << text;
}

TEST(CheckTable, TheScreensCheckedAreTheTwentyOneTheTerminalDraws) {
    const std::vector<std::string_view> screens = shown_screens();
    EXPECT_EQ(screens.size(), 21U);
    // The count alone would not notice a wrong screen standing in for a right one, so the absent
    // names are checked too.
    for (const std::string_view none : {"SCR12", "SCR18", "SCR19"}) {
        EXPECT_EQ(std::find(screens.begin(), screens.end(), none), screens.end()) << none;
    }
}

} // namespace
} // namespace tp
