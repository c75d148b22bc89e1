// The shipped screens: well-formed, the terminal's rows left free, and the
// touch keys of SCR1 and SCR3 drawn in the cells of their touch zones.

#include "pop/screen_parser.hpp"
#include "pop/utf8.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;

// The directory must hold exactly these names, and the tests that loop over all screens take them
// from here. A new screen file therefore has to be added to this set.
const std::set<std::string> screen_names = {"SCR0",  "SCR1",  "SCR2",  "SCR3",  "SCR4",  "SCR5",
                                            "SCR6",  "SCR7",  "SCR8",  "SCR9",  "SCR10", "SCR11",
                                            "SCR13", "SCR14", "SCR15", "SCR16", "SCR17", "SCR20",
                                            "SCR21", "SCR22", "SCR27"};

std::string shipped(const std::string& name) {
    return tp::test::read_file(fs::path(SHIPPED_SCREENS_DIR) / (name + ".scr"));
}

pop::Screen shipped_screen(const std::string& name) {
    return pop::parse_screen(shipped(name));
}

// Row and column are 1-based and not checked. The result refers into the screen, so the screen
// must outlive it.
const pop::Cell& cell(const pop::Screen& s, int row, int column) {
    return s.rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

// Both ends are included. A cell that is not drawn reads as a tilde, which lets the tests tell it
// from a drawn space.
std::u32string text(const pop::Screen& s, int row, int first, int last) {
    std::u32string out;
    for (int c = first; c <= last; ++c) {
        out += cell(s, row, c).drawn ? cell(s, row, c).glyph : U'~';
    }
    return out;
}

// Comparing whole sets reports a missing file as well as an unexpected one; files with another
// extension are ignored.
TEST(ShippedScreens, OneFilePerScreenName) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(SHIPPED_SCREENS_DIR)) {
        if (entry.path().extension() == ".scr") {
            found.insert(entry.path().stem().string());
        }
    }
    EXPECT_EQ(found, screen_names);
}

// Lines and columns are counted in the raw bytes, because a parsed screen has a fixed size and
// could not show a line that is too long or missing.
TEST(ShippedScreens, AreCleanTextThatFitsTheScreen) {
    for (const std::string& name : screen_names) {
        const std::string bytes = shipped(name);
        int lines = 0;
        std::size_t start = 0;
        while (start < bytes.size()) {
            // With no further newline, find returns npos and the minimum is the end of the file. A
            // final newline adds no line: "a\nb" and "a\nb\n" both count as two.
            const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
            int columns = 0;
            // Counts characters, not bytes: a box-drawing character of three bytes is one column.
            for (std::size_t i = start; i < end;) {
                const pop::DecodedChar c = pop::decode_utf8(bytes, i);
                ASSERT_TRUE(c.valid) << name << " line " << lines + 1;
                i += c.length;
                ++columns;
            }
            EXPECT_LE(columns, 80) << name << " line " << lines + 1;
            ++lines;
            start = end + 1;
        }
        EXPECT_EQ(lines, 25) << name;
        const pop::Screen s = pop::parse_screen(bytes);
        for (int r = 1; r <= 25; ++r) {
            // A second look after parsing: no cell may hold the replacement character, whether it
            // stood in the file or the parser put it there.
            EXPECT_EQ(text(s, r, 1, 80).find(pop::replacement_character), std::u32string::npos)
                << name << " row " << r;
        }
    }
}

// Row 1 carries the relayed message and the touch reports; every screen
// leaves it as it is. Row 25 names the screen.
TEST(ShippedScreens, LeaveRowOneAloneAndNameThemselvesOnRow25) {
    for (const std::string& name : screen_names) {
        const pop::Screen s = shipped_screen(name);
        EXPECT_EQ(text(s, 1, 1, 80), std::u32string(80, U'~')) << name;
        const std::u32string status = text(s, 25, 1, 80);
        // The names are plain ASCII, so widening them char by char gives the right code points.
        const std::u32string wanted(name.begin(), name.end());
        // The space after the name keeps SCR1 from being found in the status row of SCR10.
        EXPECT_NE(status.find(wanted + U" "), std::u32string::npos) << name;
        // Each cell below row 1 must be drawn, if only as a space, so that nothing of the screen
        // shown before remains.
        for (int r = 2; r <= 25; ++r) {
            EXPECT_EQ(text(s, r, 1, 80).find(U'~'), std::u32string::npos) << name << " row " << r;
        }
    }
}

// Needs drawn spaces: a cell left alone reads as a tilde and does not count as blank.
bool blank(const pop::Screen& s, int row, int first, int last) {
    return text(s, row, first, last) ==
           std::u32string(static_cast<std::size_t>(last - first + 1), U' ');
}

// Columns and rows are 1-based, and both ends belong to the zone.
struct Zone {
    int first_column, last_column, first_row, last_row;
};
// The indexes count from 0, across and then down: column_row(1, 2) is columns 29 to 42 and rows 20
// to 22.
constexpr Zone column_row(int xi, int yi) {
    constexpr int x[3][2] = {{3, 10}, {29, 42}, {57, 65}};
    constexpr int y[3][2] = {{5, 9}, {11, 16}, {20, 22}};
    return {x[xi][0], x[xi][1], y[yi][0], y[yi][1]};
}

// A key is a box whose corners are the corners of its zone, with its label
// inside; nothing of it lies outside the zone.
void expect_key(const pop::Screen& s, const Zone& z, const std::u32string& label,
                const char* what) {
    EXPECT_EQ(cell(s, z.first_row, z.first_column).glyph, U'\u250C') << what;
    EXPECT_EQ(cell(s, z.first_row, z.last_column).glyph, U'\u2510') << what;
    EXPECT_EQ(cell(s, z.last_row, z.first_column).glyph, U'\u2514') << what;
    EXPECT_EQ(cell(s, z.last_row, z.last_column).glyph, U'\u2518') << what;
    bool labelled = false;
    // Looks only inside the border, and the whole label must stand in one row.
    for (int r = z.first_row + 1; r < z.last_row; ++r) {
        labelled = labelled || text(s, r, z.first_column + 1, z.last_column - 1).find(label) !=
                                   std::u32string::npos;
    }
    EXPECT_TRUE(labelled) << what;
    EXPECT_TRUE(blank(s, z.first_row - 1, z.first_column, z.last_column)) << what;
    EXPECT_TRUE(blank(s, z.last_row + 1, z.first_column, z.last_column)) << what;
    // Goes one row beyond the zone at both ends so that the diagonal neighbours are covered too.
    // For columns 3 to 10 and rows 5 to 9 it checks columns 2 and 11 in rows 4 to 10. A zone
    // touching the screen's edge would make this read outside the grid.
    for (int r = z.first_row - 1; r <= z.last_row + 1; ++r) {
        EXPECT_EQ(text(s, r, z.first_column - 1, z.first_column - 1), U" ") << what << " row " << r;
        EXPECT_EQ(text(s, r, z.last_column + 1, z.last_column + 1), U" ") << what << " row " << r;
    }
}

TEST(ShippedScreens, Scr1DrawsTheSevenKeysInTheirZones) {
    const pop::Screen s = shipped_screen("SCR1");
    expect_key(s, column_row(0, 0), U"1", "key 1");
    expect_key(s, column_row(2, 0), U"0", "key 0");
    expect_key(s, column_row(0, 1), U"4", "key 4");
    expect_key(s, column_row(2, 1), U"5", "key 5");
    expect_key(s, column_row(0, 2), U"8", "key 8");
    expect_key(s, column_row(1, 2), U"C", "key C");
    expect_key(s, column_row(2, 2), U"9", "key 9");
    // The middle column has a key only in its lowest zone; the two above it must be blank, or the
    // screen would show something like a key where there is none.
    for (const Zone& none : {column_row(1, 0), column_row(1, 1)}) {
        for (int r = none.first_row; r <= none.last_row; ++r) {
            EXPECT_TRUE(blank(s, r, none.first_column, none.last_column)) << "no-key row " << r;
        }
    }
    // The prompt goes onto row 23 and its line end onto row 24.
    EXPECT_TRUE(blank(s, 23, 1, 80));
    EXPECT_TRUE(blank(s, 24, 1, 80));
}

TEST(ShippedScreens, Scr3DrawsTheAcknowledgeButtonAndLeavesRoomForHostText) {
    const pop::Screen s = shipped_screen("SCR3");
    expect_key(s, column_row(1, 2), U"OK (A)", "acknowledge button");
    // The button's zone starts at row 20, so the rows above it, across the full width, are free
    // for text.
    for (int r = 2; r <= 19; ++r) {
        EXPECT_TRUE(blank(s, r, 1, 80)) << "row " << r;
    }
    EXPECT_TRUE(blank(s, 23, 1, 80));
    EXPECT_TRUE(blank(s, 24, 1, 80));
}

} // namespace
