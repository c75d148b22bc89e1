// The console's printing rules, checked on the cell model: fitting a string
// onto the row, the pending wrap at column 81, the control bytes, scrolling of
// rows 1-24 with row 25 kept, cursor bounds and the text of numbers.

#include "touchpanel/channels/console_model.hpp"
#include "touchpanel/channels/fault.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace tp {
namespace {

// A string whose byte i is a letter that tells where it came from.
std::string pattern(std::size_t length) {
    // The letters repeat every 26 bytes, so the last byte differs from the first at the lengths
    // checked by last byte: pattern(80) ends in 'b' (79 % 26 = 1) and pattern(81) in 'c'.
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

// Labels are four characters long up to row 9 and five from row 10, so comparisons take their
// length from the expected label.
std::string row_label(int row) {
    return "row" + std::to_string(row);
}

// Every row starts with its own label, so a scroll shows where rows went.
void label_rows(ConsoleModel& console) {
    // Each label is placed by its own cursor move and printed without a line end, so even the one
    // on row 25 causes no scroll. The cursor is left behind the last label, and tests move it
    // before they act.
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        console.move_cursor(row, 1);
        console.print_text(row_label(row), LineEnd::none);
    }
}

std::string row_start(const ConsoleModel& console, int row, std::size_t length) {
    return console.row_text(row).substr(0, length);
}

const std::string blank_row(80, ' ');

// A result of 0 means that no Fault was thrown. Exceptions of other types pass through and fail
// the test.
int fault_code_of(auto&& action) {
    try {
        action();
    } catch (const Fault& fault) {
        return fault.code();
    }
    return 0;
}

// --- Fitting a string onto the row ------------------------------------------

struct FitCase {
    // The column where printing starts, the length of the string, and whether the console must go
    // to the next row before it writes the first byte.
    int column;
    std::size_t length;
    bool line_end_first;
    friend void PrintTo(const FitCase& c, std::ostream* os) {
        *os << "column " << c.column << ", " << c.length << " bytes";
    }
};

// The instances are registered under the prefix "Cases/", so the plain tests below with the same
// suite name form a separate suite and do not use this class.
class PrintTextFitting : public ::testing::TestWithParam<FitCase> {};

TEST_P(PrintTextFitting, StartsOnTheNextRowOnlyWhenTheRuleSaysSo) {
    const FitCase c = GetParam();
    ConsoleModel console;
    // Row 5 leaves enough room below: even the 300-byte case ends on row 9, so scrolling cannot
    // disturb the expected rows.
    console.move_cursor(5, c.column);
    const std::string text = pattern(c.length);
    console.print_text(text, LineEnd::none);

    // The expected start follows from the table alone. The pattern begins with 'a', so finding
    // that letter in this cell shows where the string really started.
    const CursorPosition first =
        c.line_end_first ? CursorPosition{6, 1} : CursorPosition{5, c.column};
    EXPECT_EQ(console.cell(first.row, first.column), 'a');
    if (c.line_end_first) {
        EXPECT_EQ(console.row_text(5), blank_row)
            << "nothing may be written on the row left behind";
    }
    // The string fills cells from its first one on, wrapping after column 80.
    const int offset = first.column - 1 + static_cast<int>(c.length);
    // A string that ends exactly in column 80 leaves the cursor on that row in column 81 and not
    // on the next one. Column 79 with 2 bytes gives offset 80 and so {5, 81}; column 1 with 81
    // bytes gives offset 81 and so {6, 2}; the 300 bytes started on row 6 end at {9, 61}.
    const CursorPosition end = offset % 80 == 0
                                   ? CursorPosition{first.row + offset / 80 - 1, 81}
                                   : CursorPosition{first.row + offset / 80, offset % 80 + 1};
    EXPECT_EQ(console.cursor(), end);
}

// Below 256 bytes, a string moves to a fresh row only if it starts beyond column 1 and would pass
// column 80. Column 2 with 79 bytes ends in column 80 and stays; with 80 bytes it would need
// column 81 and moves.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintTextFitting,
    ::testing::Values(FitCase{1, 80, false},  // fills the row exactly
                      FitCase{1, 81, false},  // from column 1 it simply wraps
                      FitCase{1, 255, false}, // still shorter than the long-string limit
                      FitCase{1, 256, true},  // 256 bytes always begin on a fresh row
                      FitCase{79, 2, false},  // fits columns 79 and 80
                      FitCase{79, 3, true},   // three bytes do not fit in 79 and 80
                      FitCase{2, 79, false}, FitCase{2, 80, true}, FitCase{80, 1, false},
                      FitCase{80, 2, true}, FitCase{40, 300, true}),
    tp::test::CaseName());

// After 80 characters the cursor stands in column 81 and the move to the next row is still owed.
// An empty string has no byte to trigger it, so the position must not change.
TEST(PrintTextFitting, EmptyStringAtPendingWrapDoesNotMove) {
    ConsoleModel console;
    console.print_text(pattern(80), LineEnd::none);
    console.print_text("", LineEnd::none);
    EXPECT_EQ(console.cursor(), (CursorPosition{1, 81}));
}

// Even a bell, which prints nothing, carries out the owed move when it comes as a byte of a
// string. ring_bell, tested further down, does not.
TEST(PrintTextFitting, AnyByteAtPendingWrapStartsTheNextRow) {
    ConsoleModel console;
    console.move_cursor(3, 1);
    console.print_text(pattern(80), LineEnd::none);
    console.print_text("\a", LineEnd::none);
    EXPECT_EQ(console.cursor(), (CursorPosition{4, 1}));
}

// --- The pending wrap -------------------------------------------------------

TEST(PendingWrap, EightyCharactersLeaveTheCursorInColumn81) {
    ConsoleModel console;
    console.move_cursor(3, 1);
    console.print_text(pattern(80), LineEnd::none);
    EXPECT_EQ(console.cursor(), (CursorPosition{3, 81}));
    EXPECT_EQ(console.cell(3, 80), pattern(80).back());
    EXPECT_EQ(console.row_text(4), blank_row);
}

TEST(PendingWrap, NextPrintableLandsInColumn1OfTheNextRow) {
    ConsoleModel console;
    console.move_cursor(3, 1);
    console.print_text(pattern(80), LineEnd::none);
    // Moved back into column 1 first, so the fitting rule plays no part.
    console.print_text("Z", LineEnd::none);
    // Z is the first thing on row 4 and the cursor stands right behind it, so the owed move was
    // made once and no row was skipped.
    EXPECT_EQ(console.cell(4, 1), 'Z');
    EXPECT_EQ(console.cursor(), (CursorPosition{4, 2}));
}

// The same wrap within one call: byte 81 finds the cursor in column 81, moves down and is written
// in column 1. Starting in column 1 keeps the fitting rule from moving the whole string first.
TEST(PendingWrap, WrapInsideOneStringWritesColumn1OfTheNextRow) {
    ConsoleModel console;
    console.move_cursor(3, 1);
    console.print_text(pattern(81), LineEnd::none);
    EXPECT_EQ(console.cell(4, 1), pattern(81).back());
    EXPECT_EQ(console.cursor(), (CursorPosition{4, 2}));
}

TEST(PendingWrap, EndOfLineFromColumn81MovesDownOneRowOnly) {
    ConsoleModel console;
    console.move_cursor(3, 1);
    // The line end replaces the owed wrap and is not added to it. If both were carried out, the
    // cursor would land on row 5 and leave an empty row between full lines.
    console.print_text(pattern(80), LineEnd::end);
    EXPECT_EQ(console.cursor(), (CursorPosition{4, 1}));

    console.print_text(pattern(80), LineEnd::none);
    // The same rule when the line end comes in a separate call with an empty string: from column
    // 81 of row 4 it goes to row 5 and no further.
    console.print_text("", LineEnd::end);
    EXPECT_EQ(console.cursor(), (CursorPosition{5, 1}));
}

// The 81st byte needs a row below 24, so rows 1 to 24 move up by one. The 80 bytes just printed
// are now on row 23, the old row 23 is on row 22, and the last byte stands on the emptied row 24.
TEST(PendingWrap, WrapOnRow24ScrollsAndRow25StaysPut) {
    ConsoleModel console;
    label_rows(console);
    console.move_cursor(24, 1);
    console.print_text(pattern(81), LineEnd::none);
    EXPECT_EQ(console.row_text(23), pattern(80));
    EXPECT_EQ(console.cell(24, 1), pattern(81).back());
    EXPECT_EQ(row_start(console, 22, 5), "row23");
    EXPECT_EQ(row_start(console, 25, 5), "row25");
    EXPECT_EQ(console.take_scrolls(), 1);
}

// Row 25 can be printed on and can hold a pending wrap, but it does not scroll. The next byte
// scrolls rows 1 to 24 and is written at the start of row 24, while the 80 characters on row 25
// stay.
TEST(PendingWrap, WrapOnRow25ScrollsRows1To24AndKeepsRow25) {
    ConsoleModel console;
    label_rows(console);
    console.move_cursor(25, 1);
    console.print_text(pattern(80), LineEnd::none);
    EXPECT_EQ(console.cursor(), (CursorPosition{25, 81}));
    console.print_text("Z", LineEnd::none);
    EXPECT_EQ(console.cursor(), (CursorPosition{24, 2}));
    EXPECT_EQ(console.cell(24, 1), 'Z');
    EXPECT_EQ(row_start(console, 23, 5), "row24");
    EXPECT_EQ(console.row_text(25), pattern(80));
}

// --- Control bytes ----------------------------------------------------------

struct ControlCase {
    const char* name;
    std::uint8_t byte;
    CursorPosition from;
    CursorPosition to;
    int scrolls;
    friend void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }
};

class ControlBytes : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlBytes, MoveTheCursorAsTabled) {
    const ControlCase c = GetParam();
    ConsoleModel console;
    label_rows(console);
    // Taken here so that the count checked below covers only the byte under test and not the
    // labelling.
    console.take_scrolls();
    console.move_cursor(c.from.row, c.from.column);
    console.print_text(std::string(1, static_cast<char>(c.byte)), LineEnd::none);
    EXPECT_EQ(console.cursor(), c.to);
    EXPECT_EQ(console.take_scrolls(), c.scrolls);
    EXPECT_EQ(console.take_bells(), 0);
    // Cursor movements must not change the text. The tab is left out because it writes blanks and
    // may cover part of a label, and the scrolling cases because their labels have moved to other
    // rows.
    if (c.byte != '\t' && c.scrolls == 0) {
        for (int row = 1; row <= ConsoleModel::rows; ++row) {
            EXPECT_EQ(row_start(console, row, row_label(row).size()), row_label(row))
                << "byte " << int{c.byte} << " changed row " << row;
        }
    }
}

// The same four bytes appear as \x1c to \x1f in the string literals of the later tests.
constexpr std::uint8_t right = 28;
constexpr std::uint8_t left = 29;
constexpr std::uint8_t up = 30;
constexpr std::uint8_t down = 31;

// Tab stops are columns 1, 9, 17 and so on: column 20 goes to 25, and column 74 goes to 81, which
// is the pending wrap. Line feed and carriage return act alike, each going to column 1 of the next
// row. The cursor steps wrap between rows 1 to 24 but do not cross between row 24 and row 25, and
// they never scroll.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlBytes,
    ::testing::Values(ControlCase{"TabFromColumn1", 9, {3, 1}, {3, 9}, 0},
                      ControlCase{"TabFromColumn8", 9, {3, 8}, {3, 9}, 0},
                      ControlCase{"TabOnAStopWritesAtLeastOneBlank", 9, {3, 9}, {3, 17}, 0},
                      ControlCase{"TabFromColumn20", 9, {3, 20}, {3, 25}, 0},
                      ControlCase{"TabFromColumn74ReachesPendingWrap", 9, {3, 74}, {3, 81}, 0},
                      ControlCase{"TabFromColumn80", 9, {3, 80}, {3, 81}, 0},
                      ControlCase{"LineFeed", 10, {5, 10}, {6, 1}, 0},
                      ControlCase{"CarriageReturn", 13, {5, 10}, {6, 1}, 0},
                      ControlCase{"LineFeedOnRow24Scrolls", 10, {24, 10}, {24, 1}, 1},
                      ControlCase{"CarriageReturnOnRow25Scrolls", 13, {25, 10}, {24, 1}, 1},
                      ControlCase{"Home", 11, {12, 40}, {1, 1}, 0},
                      ControlCase{"RightInTheRow", right, {5, 10}, {5, 11}, 0},
                      ControlCase{"RightFromColumn80OnRow1", right, {1, 80}, {2, 1}, 0},
                      ControlCase{"RightFromColumn80OnRow23", right, {23, 80}, {24, 1}, 0},
                      ControlCase{"RightFromColumn80OnRow24Stays", right, {24, 80}, {24, 80}, 0},
                      ControlCase{"RightFromColumn80OnRow25Stays", right, {25, 80}, {25, 80}, 0},
                      ControlCase{"RightOnRow25", right, {25, 5}, {25, 6}, 0},
                      ControlCase{"LeftInTheRow", left, {5, 10}, {5, 9}, 0},
                      ControlCase{"LeftFromColumn1OnRow2", left, {2, 1}, {1, 80}, 0},
                      ControlCase{"LeftFromColumn1OnRow24", left, {24, 1}, {23, 80}, 0},
                      ControlCase{"LeftFromColumn1OnRow1Stays", left, {1, 1}, {1, 1}, 0},
                      ControlCase{"LeftFromColumn1OnRow25Stays", left, {25, 1}, {25, 1}, 0},
                      ControlCase{"LeftOnRow25", left, {25, 5}, {25, 4}, 0},
                      ControlCase{"UpFromRow2", up, {2, 7}, {1, 7}, 0},
                      ControlCase{"UpFromRow24", up, {24, 7}, {23, 7}, 0},
                      ControlCase{"UpFromRow1Stays", up, {1, 7}, {1, 7}, 0},
                      ControlCase{"UpFromRow25Stays", up, {25, 7}, {25, 7}, 0},
                      ControlCase{"DownFromRow1", down, {1, 7}, {2, 7}, 0},
                      ControlCase{"DownFromRow23", down, {23, 7}, {24, 7}, 0},
                      ControlCase{"DownFromRow24Stays", down, {24, 7}, {24, 7}, 0},
                      ControlCase{"DownFromRow25Stays", down, {25, 7}, {25, 7}, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// From column 3 the tab writes six blanks, in columns 3 to 8, and stops at 9. The x in columns 9
// and 10 shows that it writes no further.
TEST(ControlBytes, TabWritesBlanksOverWhatWasThere) {
    ConsoleModel console;
    console.print_text(std::string(40, 'x'), LineEnd::none);
    console.move_cursor(1, 3);
    console.print_text("\t", LineEnd::none);
    EXPECT_EQ(console.row_text(1).substr(0, 10), "xx      xx");
}

// The tab makes the owed move first and then counts from column 1 of row 2, which takes it to
// column 9.
TEST(ControlBytes, TabAtPendingWrapContinuesOnTheNextRow) {
    ConsoleModel console;
    console.print_text(pattern(80) + "\t", LineEnd::none);
    EXPECT_EQ(console.cursor(), (CursorPosition{2, 9}));
}

TEST(ControlBytes, BellRingsAndLeavesTheCursor) {
    ConsoleModel console;
    console.move_cursor(5, 10);
    console.print_text("\a\a", LineEnd::none);
    EXPECT_EQ(console.cursor(), (CursorPosition{5, 10}));
    EXPECT_EQ(console.take_bells(), 2);
    // Taking the count also clears it, so each ring is reported once.
    EXPECT_EQ(console.take_bells(), 0);
    EXPECT_EQ(console.row_text(5), blank_row);
}

// Calling ring_bell directly is different from printing a bell byte: it adds a ring without making
// the owed move, so the cursor stays in column 81.
TEST(ControlBytes, RingBellLeavesAPendingWrap) {
    ConsoleModel console;
    console.print_text(pattern(80), LineEnd::none);
    console.ring_bell();
    EXPECT_EQ(console.cursor(), (CursorPosition{1, 81}));
    EXPECT_EQ(console.take_bells(), 1);
}

TEST(ControlBytes, FormFeedClearsRows1To24ButNotRow25) {
    ConsoleModel console;
    label_rows(console);
    console.move_cursor(10, 10);
    // "ab" is written at row 10 and then wiped by the form feed, which also moves the cursor to
    // the top left, so "cd" starts row 1. Row 25 keeps its label, which clear_screen would blank
    // as well.
    console.print_text("ab\fcd", LineEnd::none);
    EXPECT_EQ(console.row_text(1), "cd" + std::string(78, ' '));
    for (int row = 2; row <= 24; ++row) {
        EXPECT_EQ(console.row_text(row), blank_row) << "row " << row;
    }
    EXPECT_EQ(row_start(console, 25, 5), "row25");
    EXPECT_EQ(console.cursor(), (CursorPosition{1, 3}));
}

TEST(ControlBytes, ControlsInsideTextActInOrder) {
    ConsoleModel console;
    console.print_text("ab\rcd\x1d\x1dX\x1e\x1fY", LineEnd::none);
    // The carriage return only ends the row: "ab" stays as printed, and nothing that follows
    // returns to overwrite it.
    EXPECT_EQ(row_start(console, 1, 3), "ab ");
    // "cd" on row 2; two steps left put X over 'c'; up and down again, so Y
    // lands over 'd'.
    EXPECT_EQ(row_start(console, 2, 3), "XY ");
    EXPECT_EQ(console.cursor(), (CursorPosition{2, 3}));
}

TEST(GlyphBytes, EveryOtherByteIsStoredAsItsGlyph) {
    // The bytes that act and are not drawn. NUL, backspace and escape are not among them, so the
    // loop expects those to be stored as glyphs too.
    const std::string controls = "\a\t\n\v\f\r\x1c\x1d\x1e\x1f";
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<char>(value);
        if (controls.find(byte) != std::string::npos) {
            continue;
        }
        ConsoleModel console;
        console.move_cursor(7, 30);
        console.print_text(std::string(1, byte), LineEnd::none);
        // The cell is compared with the number from 0 to 255, so a cell that returned a negative
        // value for bytes from 128 up would fail here. A fresh console for each byte keeps one
        // result from hiding another.
        EXPECT_EQ(console.cell(7, 30), value) << "byte " << value;
        EXPECT_EQ(console.cursor(), (CursorPosition{7, 31})) << "byte " << value;
        EXPECT_EQ(console.take_bells(), 0);
    }
}

// --- End of line and scrolling ------------------------------------------------

TEST(EndOfLine, GoesToColumn1OfTheNextRow) {
    ConsoleModel console;
    console.move_cursor(7, 33);
    // Row 7 has rows below it, so the line end is a plain move to column 1 with no scroll.
    console.print_text("x", LineEnd::end);
    EXPECT_EQ(console.cursor(), (CursorPosition{8, 1}));
    EXPECT_EQ(console.take_scrolls(), 0);
}

// The parameter is the row on which the line end is given. Rows 24 and 25 must lead to the same
// result.
class EndOfLineAtTheBottom : public ::testing::TestWithParam<int> {};

// From either row, rows 1 to 24 move up by one and the cursor goes to column 1 of the emptied row
// 24. From row 25 this means that the cursor moves up and leaves that row unchanged.
TEST_P(EndOfLineAtTheBottom, ScrollsRows1To24AndKeepsRow25) {
    ConsoleModel console;
    label_rows(console);
    console.take_scrolls();
    console.move_cursor(GetParam(), 40);
    console.print_text("", LineEnd::end);
    EXPECT_EQ(console.cursor(), (CursorPosition{24, 1}));
    EXPECT_EQ(console.take_scrolls(), 1);
    for (int row = 1; row <= 23; ++row) {
        // The length comes from the label expected after the scroll: row 9 must now show "row10",
        // which is one character longer than its old label.
        EXPECT_EQ(row_start(console, row, row_label(row + 1).size()), row_label(row + 1));
    }
    EXPECT_EQ(console.row_text(24), blank_row);
    EXPECT_EQ(row_start(console, 25, 5), "row25");
}

INSTANTIATE_TEST_SUITE_P(Rows, EndOfLineAtTheBottom, ::testing::Values(24, 25),
                         tp::test::CaseName());

// All 25 rows are labelled first, so that row 25 is seen to be cleared too, unlike with a form
// feed.
TEST(ClearScreen, BlanksAll25RowsAndHomesTheCursor) {
    ConsoleModel console;
    label_rows(console);
    console.clear_screen();
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        EXPECT_EQ(console.row_text(row), blank_row) << "row " << row;
    }
    EXPECT_EQ(console.cursor(), (CursorPosition{1, 1}));
}

// --- move_cursor ------------------------------------------------------------------

struct MoveCase {
    int row;
    int column;
    bool accepted;
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.row << "," << c.column; }
};

class MoveCursor : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveCursor, AcceptsTheGridAndRefusesTheRest) {
    const MoveCase c = GetParam();
    ConsoleModel console;
    // Starts from a position that no row of the table uses, so a refused move can be seen to have
    // left the cursor where it was.
    console.move_cursor(12, 34);
    const int code = fault_code_of([&] { console.move_cursor(c.row, c.column); });
    if (c.accepted) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(console.cursor(), (CursorPosition{c.row, c.column}));
    } else {
        EXPECT_EQ(code, fault_code::illegal_function_call);
        EXPECT_EQ(console.cursor(), (CursorPosition{12, 34}));
    }
}

// The accepted rows are the four corners of the 25 by 80 grid. Column 81 is refused here although
// printing can leave the cursor there: a pending wrap comes only from output and cannot be asked
// for.
INSTANTIATE_TEST_SUITE_P(Bounds, MoveCursor,
                         ::testing::Values(MoveCase{1, 1, true}, MoveCase{25, 80, true},
                                           MoveCase{25, 1, true}, MoveCase{1, 80, true},
                                           MoveCase{0, 1, false}, MoveCase{26, 1, false},
                                           MoveCase{1, 0, false}, MoveCase{1, 81, false},
                                           MoveCase{-1, -1, false}, MoveCase{26, 81, false}),
                         tp::test::CaseName());

// Unlike move_cursor, this raises no fault and takes the nearest cell for each coordinate: {30,
// 90} becomes {25, 80} and {0, -3} becomes {1, 1}. The column limit is 80, so a position past the
// edge does not become a pending wrap.
TEST(SetCursor, ClampsAPositionOffTheGrid) {
    ConsoleModel console;
    console.set_cursor({30, 90});
    EXPECT_EQ(console.cursor(), (CursorPosition{25, 80}));
    console.set_cursor({0, -3});
    EXPECT_EQ(console.cursor(), (CursorPosition{1, 1}));
}

// --- print_number -----------------------------------------------------------------

struct NumberCase {
    // The expected text includes the place for the sign, a blank for zero and above or a minus
    // below, and the blank after the digits.
    std::int32_t value;
    const char* text;
    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.value; }
};

class PrintNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PrintNumber, SignDigitsAndOneTrailingBlank) {
    const NumberCase c = GetParam();
    ConsoleModel console;
    // The row is filled with x first, because on an empty row the leading and trailing blanks
    // could not be told from cells that were never written.
    console.print_text(std::string(80, 'x'), LineEnd::end);
    console.move_cursor(1, 1);
    console.print_number(c.value, LineEnd::none);
    const std::string expected = c.text;
    // One cell more than the number is compared: the x behind it must still be there. For 53 the
    // text " 53 " covers columns 1 to 4, column 5 keeps its x, and the cursor stands in column 5.
    EXPECT_EQ(row_start(console, 1, expected.size() + 1), expected + "x");
    EXPECT_EQ(console.cursor(), (CursorPosition{1, static_cast<int>(expected.size()) + 1}));
}

// Covers both signs, zero, and the limits of 16-bit and 32-bit values. The lowest value is written
// as a subtraction because 2147483648 by itself does not fit in a 32-bit int.
INSTANTIATE_TEST_SUITE_P(Values, PrintNumber,
                         ::testing::Values(NumberCase{53, " 53 "}, NumberCase{-5, "-5 "},
                                           NumberCase{0, " 0 "}, NumberCase{32767, " 32767 "},
                                           NumberCase{-32768, "-32768 "},
                                           NumberCase{2147483647, " 2147483647 "},
                                           NumberCase{-2147483647 - 1, "-2147483648 "}),
                         tp::test::CaseName());

TEST(PrintNumber, EndOfLineFlagFollowsTheNumber) {
    ConsoleModel console;
    console.move_cursor(3, 10);
    console.print_number(7, LineEnd::end);
    EXPECT_EQ(console.cursor(), (CursorPosition{4, 1}));
    // Twelve columns are taken and the first nine cut off, which leaves columns 10 to 12. The
    // trailing blank is printed before the line end moves the cursor to row 4.
    EXPECT_EQ(row_start(console, 3, 12).substr(9), " 7 ");
}

} // namespace
} // namespace tp
