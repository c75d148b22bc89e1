/*
 * Feeds small files to the parser and compares all rows of the resulting screen, written as text
 * with ~ for an untouched cell. The tables cover the layout of lines, the cutting at the edges of
 * the screen, and bytes that are broken or would disturb a terminal. One test body serves them
 * all, so a new case needs just a table entry.
 */
#include "pop/screen_parser.hpp"

#include "pop/utf8.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

// A row as text: '~' for a cell left as it is, any other character for a
// drawn cell. A row given shorter than 80 cells is padded with `rest`.
std::u32string row_text(const pop::ScreenRow& row) {
    std::u32string out;
    for (const pop::Cell& cell : row) {
        out += cell.drawn ? cell.glyph : U'~';
    }
    return out;
}

// resize cuts as well as pads, so an expected text longer than a row would lose its end here
// unnoticed.
std::u32string padded(std::u32string text, char32_t rest) {
    text.resize(pop::screen_columns, rest);
    return text;
}

// Rows are compared as UTF-8 so that a failed case prints readable characters.
std::string utf8(const std::u32string& s) {
    std::string out;
    for (char32_t c : s) {
        tp::append_utf8(out, c);
    }
    return out;
}

// The rest character matters just for texts shorter than a row; at 80 cells it has no effect.
struct ExpectedRow {
    int row; // 1-based
    std::u32string text;
    char32_t rest; // U' ' the row is blanked after the text, U'~' left as it is
};

struct ParseCase {
    const char* what;
    std::string file;
    std::vector<ExpectedRow> rows; // every row not listed is left as it is
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.what;
}

class ParseScreen : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseScreen, GivesEachCellItsGlyphOrLeavesItAsItIs) {
    const ParseCase& c = GetParam();
    const pop::Screen screen = pop::parse_screen(c.file);
    // Starts with every row untouched and overwrites the listed ones, so a parser that draws on a
    // row the case does not name also fails.
    std::vector<std::u32string> expected(pop::screen_rows, padded(U"", U'~'));
    for (const ExpectedRow& row : c.rows) {
        expected[static_cast<std::size_t>(row.row - 1)] = padded(row.text, row.rest);
    }
    for (std::size_t r = 0; r < expected.size(); ++r) {
        EXPECT_EQ(utf8(row_text(screen.rows[r])), utf8(expected[r])) << c.what << ", row " << r + 1;
    }
}

// A string rather than a single character, so that it can be joined with the literals in the
// tables.
const std::u32string bad(1, pop::replacement_character);

// The last character of a line decides about the rest of its row: "ab~c" ends in c, so columns 5
// to 80 are blanked, while "~x~" ends in the mark and columns 4 to 80 stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Layout, ParseScreen,
    testing::Values(
        ParseCase{"empty file leaves the screen alone", "", {}},
        ParseCase{"a normal file: one line per row, short lines blanked to column 80",
                  "~\nHello\n\n  World\n",
                  {{2, U"Hello", U' '}, {3, U"", U' '}, {4, U"  World", U' '}}},
        ParseCase{"last line without a line feed", "A\nB", {{1, U"A", U' '}, {2, U"B", U' '}}},
        ParseCase{"CR LF line ends", "A\r\nB\r\n", {{1, U"A", U' '}, {2, U"B", U' '}}},
        ParseCase{"byte order mark skipped", "\xEF\xBB\xBFTitle\n", {{1, U"Title", U' '}}},
        ParseCase{"transparent cells inside a row", "ab~~cd\n", {{1, U"ab~~cd", U' '}}},
        ParseCase{"a line ending in ~ leaves the rest of its row",
                  "~\n~x~\nab~c\n",
                  {{1, U"~", U'~'}, {2, U"~x~", U'~'}, {3, U"ab~c", U' '}}},
        ParseCase{"box drawing and PC symbols kept",
                  "\xE2\x94\x8C\xE2\x94\x80\xE2\x94\x90 \xE2\x98\xBA\xE2\x99\xA5\n",
                  {{1, U"\u250C\u2500\u2510 \u263A\u2665", U' '}}}),
    tp::test::CaseName());

// The cut counts characters, not bytes: 90 blocks of three bytes make 270 bytes, and 80 whole
// blocks must remain. What is cut off must not wrap, so Y still lands on row 2.
INSTANTIATE_TEST_SUITE_P(
    Clipping, ParseScreen,
    testing::Values(
        ParseCase{"a long row is cut at column 80 and the next line is the next row",
                  std::string(100, 'x') + "\nY\n",
                  {{1, std::u32string(80, U'x'), U' '}, {2, U"Y", U' '}}},
        ParseCase{"a long row of multibyte characters is cut at column 80",
                  [] {
                      std::string s;
                      for (int i = 0; i < 90; ++i) {
                          s += "\xE2\x96\x88";
                      }
                      return s;
                  }(),
                  {{1, std::u32string(80, U'\u2588'), U' '}}},
        ParseCase{"lines after 25 are ignored",
                  [] {
                      std::string s;
                      for (int i = 1; i <= 30; ++i) {
                          s += 'L';
                          s += std::to_string(i);
                          s += '\n';
                      }
                      return s;
                  }(),
                  [] {
                      std::vector<ExpectedRow> rows;
                      for (int i = 1; i <= 25; ++i) {
                          const std::string label = std::string("L") += std::to_string(i);
                          // The label is plain ASCII, so each byte can be widened to one char32_t
                          // without decoding.
                          rows.push_back({i, std::u32string(label.begin(), label.end()), U' '});
                      }
                      return rows;
                  }()},
        ParseCase{"79 cells and a mark in column 80",
                  std::string(79, 'x') + "~",
                  {{1, std::u32string(79, U'x') + U"~", U'~'}}}),
    tp::test::CaseName());

// What counts as one broken sequence sets the number of cells: E2 94 cut short by B costs one, C0
// AF two, and ED A0 80 three. The literals are split where a following letter such as B or e would
// be read as part of the hex escape. The length 12 keeps the NUL inside the string, and its 12
// bytes give 11 cells because C2 9B is one character.
INSTANTIATE_TEST_SUITE_P(
    HostileBytes, ParseScreen,
    testing::Values(
        ParseCase{
            "invalid UTF-8 costs one cell per broken sequence",
            "\xFF\xFE"
            "A\xE2\x94"
            "B\xC0\xAF"
            "C\xED\xA0\x80"
            "D\xC3",
            {{1, bad + bad + U"A" + bad + U"B" + bad + bad + U"C" + bad + bad + bad + U"D" + bad,
              U' '}}},
        ParseCase{"an escape sequence shows as text behind a replacement",
                  "\x1b[2J\x1b]0;title\x07"
                  "Z\n",
                  {{1, bad + U"[2J" + bad + U"]0;title" + bad + U"Z", U' '}}},
        ParseCase{
            "NUL, tab, lone CR, DEL and an 8-bit CSI are replaced",
            std::string("a\0b\tc\rd\x7F"
                        "e\xC2\x9B"
                        "f",
                        12),
            {{1, U"a" + bad + U"b" + bad + U"c" + bad + U"d" + bad + U"e" + bad + U"f", U' '}}},
        ParseCase{"a bad byte is no transparent mark", "~\xFF\n", {{1, U"~" + bad, U' '}}},
        ParseCase{"wide and combining characters take one cell each and hold the grid",
                  "\xE6\xBC\xA2\xE5\xAD\x97"
                  "AB e\xCC\x81X \xF0\x9F\x98\x80|\xE2\x80\x8D|\n",
                  {{1, bad + bad + U"AB e" + bad + U"X " + bad + U"|" + bad + U"|", U' '}}}),
    tp::test::CaseName());

} // namespace
