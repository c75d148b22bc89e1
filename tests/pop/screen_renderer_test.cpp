/*
 * Checks pop::render in two ways. Table cases compare its exact bytes for small hand-built
 * screens, while the remaining tests pass its output to pop_test::replay, which acts on it as a
 * terminal would and returns a grid or an error. Those tests also take screens from
 * pop::parse_screen, so they cover the way from file bytes to terminal cells.
 */
#include "pop/screen_renderer.hpp"

#include "pop/screen_parser.hpp"
#include "tests/pop/terminal_replay.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>

namespace {

// An octal escape takes at most three digits, so this is two bytes, ESC (033) and the character 7;
// the same holds for the 8 below.
const std::string save = "\0337";
const std::string restore = "\0338";
const std::string normal = "\x1b[0m";

struct RenderCase {
    const char* what;
    pop::Screen screen;
    std::string expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const RenderCase& c, std::ostream* os) {
    *os << c.what;
}

// Takes 1-based rows and columns, as cursor sequences do: {5, 3, U'a'} lands in rows[4][2]. Cells
// not listed stay undrawn. Nothing checks the range, so callers must keep to rows 1 to 25 and
// columns 1 to 80.
pop::Screen with_cells(std::initializer_list<std::tuple<int, int, char32_t>> cells) {
    pop::Screen s;
    for (const auto& [row, column, glyph] : cells) {
        s.rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] =
            pop::Cell::draw(glyph);
    }
    return s;
}

class Render : public testing::TestWithParam<RenderCase> {};

TEST_P(Render, PositionsEveryRunAbsolutelyBetweenSaveAndRestore) {
    EXPECT_EQ(pop::render(GetParam().screen), GetParam().expected) << GetParam().what;
}

// In the split case column 4 of row 5 is not drawn, so the b needs its own position instead of a
// space that would overwrite the cell. Each unsafe glyph still takes up its cell, so those eight
// stay one run with a single cursor position.
INSTANTIATE_TEST_SUITE_P(
    Table, Render,
    testing::Values(RenderCase{"nothing to draw", pop::Screen{}, save + normal + restore},
                    RenderCase{"one run", with_cells({{2, 1, U'a'}, {2, 2, U'b'}, {2, 3, U'c'}}),
                               save + normal + "\x1b[2;1Habc" + restore},
                    RenderCase{"a transparent cell splits a run",
                               with_cells({{5, 3, U'a'}, {5, 5, U'b'}, {7, 80, U'z'}}),
                               save + normal + "\x1b[5;3Ha\x1b[5;5Hb\x1b[7;80Hz" + restore},
                    RenderCase{"glyphs in UTF-8",
                               with_cells({{1, 1, U'\u250C'}, {1, 2, U'\u00E9'}}),
                               save + normal + "\x1b[1;1H\xE2\x94\x8C\xC3\xA9" + restore},
                    RenderCase{"unsafe glyphs of a model become the replacement character",
                               with_cells({{3, 1, U'\x1b'},
                                           {3, 2, U'\n'},
                                           {3, 3, U'\0'},
                                           {3, 4, 0x9B},
                                           {3, 5, 0x0301},
                                           {3, 6, 0x4E00},
                                           {3, 7, 0xD800},
                                           {3, 8, 0x110000}}),
                               save + normal + "\x1b[3;1H" +
                                   [] {
                                       std::string s;
                                       // One U+FFFD, three bytes in UTF-8, for each of the eight
                                       // glyphs above; the count must follow that list.
                                       for (int i = 0; i < 8; ++i) {
                                           s += "\xEF\xBF\xBD";
                                       }
                                       return s;
                                   }() +
                                   restore}),
    tp::test::CaseName());

TEST(Render, AFullScreenWritesRow25Column80LastAndNeverPastIt) {
    pop::Screen screen;
    for (auto& row : screen.rows) {
        row.fill(pop::Cell::draw(U'#'));
    }
    const std::string out = pop::render(screen);
    const pop_test::Replay r = pop_test::replay(out);
    ASSERT_TRUE(r.ok) << r.error;
    // The replay grid starts out filled with dots, so a cell that was skipped shows up here as a
    // dot.
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(pop_test::row_utf8(r.grid, row), std::string(80, '#'));
    }
    // The last row must be one run followed directly by the restore: another glyph after column 80
    // of row 25 would scroll the terminal.
    EXPECT_TRUE(out.ends_with("\x1b[25;1H" + std::string(80, '#') + restore));
}

// Whatever a file holds, the output is only cursor saving and positioning,
// SGR 0 and single-cell glyphs inside the 80 x 25 grid.
TEST(Render, OutputOfAnyFileIsSafeForTheTerminal) {
    // The fixed seed gives the same files in every run, so the round number in a failure is enough
    // to reproduce it.
    std::mt19937 random(20240601);
    // The length of 12 is needed because the literal begins with a NUL, which would otherwise end
    // it at once. The later literal is split before "a0 " because a hex escape would take in the a
    // and the 0.
    const std::string alphabet = std::string("\x00\x07\x08\x09\x0A\x0D\x1B\x7F~[;H", 12) +
                                 "\x80\x9B\xC2\xC3\xE2\xED\xF0\xF4\xFF"
                                 "a0 ";
    for (int round = 0; round < 300; ++round) {
        std::string file(static_cast<std::size_t>(random() % 4000), '\0');
        for (char& c : file) {
            // About a third of the bytes are arbitrary and the rest come from the alphabet, so
            // control bytes, tildes, line ends and broken UTF-8 occur often and next to each
            // other.
            c = random() % 3 == 0 ? static_cast<char>(random() & 0xFF)
                                  : alphabet[random() % alphabet.size()];
        }
        const pop_test::Replay r = pop_test::replay(pop::render(pop::parse_screen(file)));
        ASSERT_TRUE(r.ok) << "round " << round << ": " << r.error;
    }
}

TEST(Render, ParsedFileLandsInItsCellsAndLeavesTransparentOnesAlone) {
    const pop_test::Replay r =
        pop_test::replay(pop::render(pop::parse_screen("~\n  Title~\n\n~\xE2\x94\x82~~X")), U'.');
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(pop_test::row_utf8(r.grid, 1), std::string(80, '.'));
    EXPECT_EQ(pop_test::row_utf8(r.grid, 2), "  Title" + std::string(73, '.'));
    EXPECT_EQ(pop_test::row_utf8(r.grid, 3), std::string(80, ' '));
    EXPECT_EQ(pop_test::row_utf8(r.grid, 4), ".\xE2\x94\x82..X" + std::string(75, ' '));
    EXPECT_EQ(pop_test::row_utf8(r.grid, 5), std::string(80, '.'));
}

} // namespace
