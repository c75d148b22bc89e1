/*
 * Fixes which names may become part of a file path, how a doubtful name is made fit to print, and
 * what the screen that shows just a name draws.
 */
#include "pop/screen_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ScreenName, PlainNamesAreAccepted) {
    for (const std::string& name :
         std::vector<std::string>{"SCR0", "SCR27", "a", "A_b-9", "_x", std::string(64, 'N')}) {
        EXPECT_TRUE(pop::is_plain_screen_name(name)) << name;
    }
}

TEST(ScreenName, AnythingThatCouldLeaveTheDirectoryOrFoolATerminalIsRefused) {
    // An octal escape takes at most three digits, so "SCR\0001" is S, C, R, NUL and 1; the length
    // 5 is passed because the string would otherwise end at the NUL. The 65 characters here and
    // the 64 accepted above mark the limit from both sides.
    const std::string refused[] = {
        "",
        "-x",
        "--help",
        "..",
        ".",
        "../SCR1",
        "a/b",
        "/etc/passwd",
        "SCR1.scr",
        ".hidden",
        "SCR 1",
        "SCR1\n",
        "SCR1\x1b[2J",
        std::string("SCR\0001", 5),
        "\xC3\x84\x42",
        "SCR1\\x",
        "~",
        std::string(65, 'N'),
    };
    for (const std::string& name : refused) {
        EXPECT_FALSE(pop::is_plain_screen_name(name)) << pop::printable_screen_name(name);
    }
}

TEST(ScreenName, PrintableNameHidesControlAndNonAsciiBytesAndIsBounded) {
    EXPECT_EQ(pop::printable_screen_name("../a b"), "../a b");
    // Replacement goes byte by byte: ESC gives one ?, the line feed another, and the two-byte
    // character two more.
    EXPECT_EQ(pop::printable_screen_name("a\x1b[2Jb\n\xC3\x84"), "a?[2Jb???");
    EXPECT_EQ(pop::printable_screen_name(std::string(100, 'x')), std::string(64, 'x') + "...");
}

TEST(ScreenName, NameScreenShowsTheNameOnRow25AndLeavesTheRestAlone) {
    const pop::Screen s = pop::name_screen("SCR4");
    for (std::size_t r = 0; r + 1 < s.rows.size(); ++r) {
        for (const pop::Cell& cell : s.rows[r]) {
            ASSERT_FALSE(cell.drawn) << "row " << r + 1;
        }
    }
    const pop::ScreenRow& status = s.rows.back();
    const std::u32string text = U"SCR4";
    // Past the four letters the cells must be drawn as blanks, not left alone.
    for (std::size_t c = 0; c < status.size(); ++c) {
        EXPECT_EQ(status[c], pop::Cell::draw(c < text.size() ? text[c] : U' '))
            << "column " << c + 1;
    }
}

} // namespace
