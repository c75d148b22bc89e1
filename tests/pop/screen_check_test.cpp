// pop --check's findings as data: small bad screens, each showing one
// finding where it is, and the screens that look odd but are sound.

#include "pop/screen_check.hpp"
#include "tests/pop/terminal_replay.hpp"
#include "tp_test/case_name.hpp"
#include "tp_test/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

using pop::FindingKind;
using pop::ScreenRole;

// A finding without its message, so a case fixes the place and the kind and leaves the wording
// free. Lines and columns count from 1; the past_last_row case expects column 0.
struct At {
    int line, column;
    FindingKind kind;
    bool operator==(const At&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator; without it a mismatch
// would show the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const At& at) {
    return os << "line " << at.line << " column " << at.column << " kind "
              << static_cast<int>(at.kind);
}

using pop_test::decoded;
using pop_test::encoded;

// A screen file as lines, changed cell by cell from a starting point.
struct Screen {
    // One char32_t per column, so the cell at column c is element c - 1. Line feeds are not kept
    // here; bytes() puts them back.
    std::vector<std::u32string> lines;

    static Screen shipped(const std::string& name) {
        const std::string bytes =
            tp::test::read_file(std::filesystem::path(SHIPPED_SCREENS_DIR) / (name + ".scr"));
        Screen s;
        for (std::size_t start = 0; start < bytes.size();) {
            // For a last line without a line feed, min turns npos into the size, and start then
            // lands one past it, which ends the loop. A final line feed adds no empty line: with
            // "a\nb\n" start reaches 4, the size, after two lines.
            const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
            s.lines.push_back(decoded(bytes.substr(start, end - start)));
            start = end + 1;
        }
        return s;
    }

    // Writes text from (row, column), lengthening the line with blanks.
    Screen paint(int row, int column, std::u32string_view text) && {
        // Rows missing between the old end and the painted row become empty lines, and an empty
        // line still blanks its row when the file is drawn.
        if (lines.size() < static_cast<std::size_t>(row)) {
            lines.resize(static_cast<std::size_t>(row));
        }
        std::u32string& line = lines[static_cast<std::size_t>(row - 1)];
        const std::size_t from = static_cast<std::size_t>(column - 1);
        // paint(23, 4, U"HINT") has from = 3 and needs 3 + 4 = 7 characters, so an empty line
        // first grows to seven blanks.
        if (line.size() < from + text.size()) {
            line.resize(from + text.size(), U' ');
        }
        // As many characters go out as come in, so whatever stands to the right keeps its column.
        line.replace(from, text.size(), text);
        // The && methods use up the object they are called on and pass its lines on by value.
        // Calls can therefore be chained on a temporary, while a named Screen has to go through
        // std::move and be assigned again.
        return std::move(*this);
    }

    // Blanks columns first..last of rows top..bottom.
    Screen blank(int top, int bottom, int first, int last) && {
        // Each paint moves the lines into a temporary and the assignment moves them back, so the
        // object is whole again before the next row. blank(9, 9, 3, 10) writes 10 - 3 + 1 = 8
        // blanks.
        for (int row = top; row <= bottom; ++row) {
            *this = std::move(*this).paint(
                row, first, std::u32string(static_cast<std::size_t>(last - first + 1), U' '));
        }
        return std::move(*this);
    }

    // The last line gets a line feed too, even if the file it was read from had none.
    std::string bytes() const {
        std::string out;
        for (const std::u32string& line : lines) {
            out += encoded(line) + "\n";
        }
        return out;
    }
};

// Keeps the order in which check_screen returns its findings, so an expected list fixes the order
// as well as the content. The message check sits here so that every case makes it.
std::vector<At> found(std::string_view bytes, ScreenRole role) {
    std::vector<At> at;
    for (const pop::Finding& f : pop::check_screen(bytes, role)) {
        EXPECT_FALSE(f.message.empty());
        at.push_back({f.line, f.column, f.kind});
    }
    return at;
}

// One row of the tables below. An empty expected list means that the screen must pass without a
// finding.
struct CheckCase {
    const char* what;
    ScreenRole role;
    std::string bytes;
    std::vector<At> expected;
};

// GoogleTest finds this by argument lookup and prints the short description instead of the whole
// parameter with its screen bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.what;
}

class ScreenCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(ScreenCheck, FindsWhatIsWrongWhereItIs) {
    EXPECT_EQ(found(GetParam().bytes, GetParam().role), GetParam().expected);
}

std::string lines_of(int count, const std::string& line) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += line + "\n";
    }
    return out;
}

// Eight characters wide, to cover columns 3 to 10. Painted on row 8 after row 9 is blanked, it
// closes key 1 one row early.
const std::u32string key_box_bottom = U"└──────┘";

// Draws the edges of a box and leaves what is inside it.
Screen with_box(Screen s, int top, int bottom, int left, int width) {
    // The width counts both edges: with 14 from column 29 there are 12 line characters between the
    // corners, and the right edge is at 29 + 14 - 1 = 42.
    const std::u32string inner(static_cast<std::size_t>(width - 2), U'─');
    s = std::move(s).paint(top, left, U"┌" + inner + U"┐");
    // The sides are painted as single cells, so a frame can be put around keys that are already
    // drawn without wiping them.
    for (int row = top + 1; row < bottom; ++row) {
        s = std::move(s).paint(row, left, U"│").paint(row, left + width - 1, U"│");
    }
    return std::move(s).paint(bottom, left, U"└" + inner + U"┘");
}

constexpr auto replacement = FindingKind::replacement_character;
constexpr auto terminal_row = FindingKind::terminal_row;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Text, ScreenCheck, testing::Values(
    CheckCase{"a tab", ScreenRole::plain, "~\nab\tc\n", {{2, 3, replacement}}},
    CheckCase{"an escape sequence", ScreenRole::plain, "~\n\x1b[2J\n", {{2, 1, replacement}}},
    CheckCase{"broken UTF-8 after a box character", ScreenRole::plain,
              "~\n\xE2\x94\x80\xC3(\n", {{2, 2, replacement}}},
    CheckCase{"a wide character", ScreenRole::plain, "~\nx\xE4\xB8\xADy\n", {{2, 2, replacement}}},
    CheckCase{"a combining mark", ScreenRole::plain, "~\ne\xCC\x81\n", {{2, 2, replacement}}},
    CheckCase{"a CR that ends no line", ScreenRole::plain, "~\nab\rc\n", {{2, 3, replacement}}},
    CheckCase{"the replacement character itself is drawn as written", ScreenRole::plain,
              "~\n\xEF\xBF\xBD\n", {}},
    CheckCase{"CR LF line ends and a byte order mark", ScreenRole::plain,
              "\xEF\xBB\xBF~\r\nok\r\n", {}},
    CheckCase{"text in column 81", ScreenRole::plain,
              "~\n" + std::string(80, '-') + "xy\n", {{2, 81, FindingKind::past_last_column}}},
    CheckCase{"blanks and ~ past column 80 draw nothing", ScreenRole::plain,
              "~\n" + std::string(80, '-') + "   ~~\n", {}},
    CheckCase{"a broken character past column 80", ScreenRole::plain,
              "~\n" + std::string(80, '-') + "\t\n", {{2, 81, FindingKind::past_last_column}}},
    CheckCase{"text on lines 27 and 28", ScreenRole::plain,
              "~\n" + lines_of(25, "") + "more\nand more\n", {{27, 0, FindingKind::past_last_row}}},
    CheckCase{"empty lines past row 25", ScreenRole::plain, "~\n" + lines_of(30, ""), {}}), tp::test::CaseName());

// Which rows are reserved depends on the role: text on row 23 is a finding on a prompt screen and
// none on a plain one. The column is that of the first drawn cell, so the four ~ before TITLE put
// it at 5. An empty first line draws blanks and is reported, while an empty file has no line at
// all.
INSTANTIATE_TEST_SUITE_P(TerminalRows, ScreenCheck, testing::Values(
    CheckCase{"an empty first line blanks the relayed message", ScreenRole::plain, "\n",
              {{1, 1, terminal_row}}},
    CheckCase{"a title on row 1", ScreenRole::plain, "~~~~TITLE~\n", {{1, 5, terminal_row}}},
    CheckCase{"an empty file draws nothing", ScreenRole::plain, "", {}},
    CheckCase{"text on row 23 of the prompt screen", ScreenRole::prompt,
              Screen::shipped("SCR1").paint(23, 4, U"HINT").bytes(), {{23, 4, terminal_row}}},
    CheckCase{"text on row 24 of the prompt screen", ScreenRole::prompt,
              Screen::shipped("SCR1").paint(24, 70, U"x").bytes(), {{24, 70, terminal_row}}},
    CheckCase{"row 23 of another screen is free", ScreenRole::plain,
              "~\n" + lines_of(21, "") + "HINT\n", {}},
    CheckCase{"text above the acknowledge button", ScreenRole::text,
              Screen::shipped("SCR3").paint(2, 10, U"HELLO").paint(19, 1, U"x").bytes(),
              {{2, 10, terminal_row}, {19, 1, terminal_row}}},
    CheckCase{"text beside the acknowledge button", ScreenRole::text,
              Screen::shipped("SCR3").paint(21, 2, U"TOUCH").bytes(), {}}), tp::test::CaseName());

// A box that is there is reported at its own top left corner: key 8 drawn from row 19 gives {19,
// 3}. A key that is not recognised is reported where it should start: with the corner at row 22,
// column 65 replaced by a plain line, key 9 no longer counts as a box and is missing at {20, 57}.
INSTANTIATE_TEST_SUITE_P(Keys, ScreenCheck, testing::Values(
    CheckCase{"the shipped prompt screen", ScreenRole::prompt, Screen::shipped("SCR1").bytes(), {}},
    CheckCase{"the shipped text screen", ScreenRole::text, Screen::shipped("SCR3").bytes(), {}},
    CheckCase{"key 1 a row short", ScreenRole::prompt,
              Screen::shipped("SCR1").blank(9, 9, 3, 10).paint(8, 3, key_box_bottom).bytes(),
              {{5, 3, FindingKind::key_misfit}}},
    CheckCase{"key 8 a row too tall", ScreenRole::prompt,
              with_box(Screen::shipped("SCR1").blank(20, 22, 3, 10), 19, 22, 3, 8).bytes(),
              {{19, 3, FindingKind::key_misfit}}},
    CheckCase{"key 4 a column to the right", ScreenRole::prompt,
              with_box(Screen::shipped("SCR1").blank(11, 16, 3, 10), 11, 16, 4, 8).bytes(),
              {{11, 4, FindingKind::key_misfit}}},
    CheckCase{"key 0 not drawn", ScreenRole::prompt,
              Screen::shipped("SCR1").blank(5, 9, 57, 65).bytes(),
              {{5, 57, FindingKind::key_missing}}},
    CheckCase{"key 9 with a broken corner", ScreenRole::prompt,
              Screen::shipped("SCR1").paint(22, 65, U"─").bytes(),
              {{20, 57, FindingKind::key_missing}}},
    CheckCase{"a key between 1 and 0, where no zone is", ScreenRole::prompt,
              with_box(Screen::shipped("SCR1"), 5, 9, 29, 14).bytes(),
              {{5, 29, FindingKind::key_without_zone}}},
    CheckCase{"the full keypad's key 8 on the text screen", ScreenRole::text,
              with_box(Screen::shipped("SCR3"), 20, 22, 3, 8).bytes(),
              {{20, 3, FindingKind::key_without_zone}}},
    CheckCase{"an acknowledge button one row too low", ScreenRole::text,
              with_box(Screen::shipped("SCR3").blank(20, 22, 29, 42), 21, 23, 29, 14).bytes(),
              {{21, 29, FindingKind::key_misfit}}},
    CheckCase{"double lines and rounded corners are boxes too", ScreenRole::prompt,
              Screen::shipped("SCR1").paint(5, 3, U"╔══════╗").paint(9, 3, U"╰──────╯")
                  .paint(6, 3, U"║").paint(7, 3, U"║").paint(8, 3, U"║").bytes(), {}},
    CheckCase{"a frame around the upper keys is a panel, not a key", ScreenRole::prompt,
              with_box(Screen::shipped("SCR1"), 4, 17, 2, 65).bytes(), {}},
    CheckCase{"a box inside a key is part of its face", ScreenRole::prompt,
              with_box(Screen::shipped("SCR1"), 12, 15, 59, 4).bytes(), {}}), tp::test::CaseName());
// clang-format on

// Findings come in the order of the file, whatever found them.
TEST(ScreenCheckOrder, FindingsAreInLineAndColumnOrder) {
    // Three kinds of finding in one file: x at column 1 of a reserved row, a tab at column 2, and
    // key 1 blanked out at row 5. The comparison goes element by element, so findings grouped by
    // kind would fail.
    const std::string bytes =
        Screen::shipped("SCR1").blank(5, 9, 3, 10).paint(1, 1, U"x\t").bytes();
    EXPECT_EQ(found(bytes, ScreenRole::prompt),
              (std::vector<At>{
                  {1, 1, terminal_row}, {1, 2, replacement}, {5, 3, FindingKind::key_missing}}));
}

} // namespace
