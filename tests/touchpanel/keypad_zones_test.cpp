// The keypad as data: coordinate texts against the zone tables in byte
// order, the slices of a report that make the texts, and the key table.

#include "touchpanel/keypad_cells.hpp"
#include "touchpanel/keypad_zones.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tp {
namespace {

// Checks the keypad lookups one stage at a time: the slices cut from a report, the factor a column
// or row text yields, the key a product of two factors stands for, and the rectangles the keys
// cover on the screen. Each stage starts from literal inputs instead of the result of the stage
// before, so a failure points at one lookup. A TEST_P body runs once for each entry of the
// INSTANTIATE_TEST_SUITE_P lists that name its fixture. In the expected values an empty optional
// means no zone or no key, which is distinct from a factor of 0.
struct ZoneCase {
    std::string text;
    std::optional<int> factor;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ZoneCase. The quotes make an empty text or a leading blank visible in a failure message.
void PrintTo(const ZoneCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class ColumnZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(ColumnZones, TextFallsInTheExpectedColumn) {
    EXPECT_EQ(column_factor(GetParam().text), GetParam().factor);
}

// Both ends of each zone count as inside, and the nearest number beyond each end is in none: 003
// and 010 give 1, while 002 and 011 give nothing.
INSTANTIATE_TEST_SUITE_P(Bounds, ColumnZones,
                         ::testing::Values(ZoneCase{"003", 1}, ZoneCase{"010", 1},
                                           ZoneCase{"029", 3}, ZoneCase{"042", 3},
                                           ZoneCase{"057", 5}, ZoneCase{"065", 5},
                                           ZoneCase{"002", {}}, ZoneCase{"011", {}},
                                           ZoneCase{"028", {}}, ZoneCase{"043", {}},
                                           ZoneCase{"056", {}}, ZoneCase{"066", {}}),
                         tp::test::CaseName());

// Byte order, not numbers: prefixes are smaller, a blank sorts below every
// digit, a letter above every digit, and bytes above 127 above everything.
INSTANTIATE_TEST_SUITE_P(TextOrder, ColumnZones,
                         ::testing::Values(ZoneCase{"01", 1}, ZoneCase{"06", 5}, ZoneCase{"03", 3},
                                           ZoneCase{"04", 3}, ZoneCase{"0", {}}, ZoneCase{"00", {}},
                                           ZoneCase{"02", {}}, ZoneCase{"05", {}},
                                           ZoneCase{"1", {}}, ZoneCase{" 05", {}},
                                           ZoneCase{"00A", 1}, ZoneCase{"00\x80", 1},
                                           ZoneCase{"0\x80", {}}, ZoneCase{"", {}},
                                           ZoneCase{"0100", {}}),
                         tp::test::CaseName());

// Cases are attached to a suite by its fixture's name, so rows need a class of their own to keep
// their cases out of the column test.
class RowZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(RowZones, TextFallsInTheExpectedRow) {
    EXPECT_EQ(row_factor(GetParam().text), GetParam().factor);
}

// The gap between the first two row zones is a single value: 009 still gives 1, 010 gives nothing
// and 011 already gives 7.
INSTANTIATE_TEST_SUITE_P(Bounds, RowZones,
                         ::testing::Values(ZoneCase{"005", 1}, ZoneCase{"009", 1},
                                           ZoneCase{"011", 7}, ZoneCase{"016", 7},
                                           ZoneCase{"020", 9}, ZoneCase{"022", 9},
                                           ZoneCase{"004", {}}, ZoneCase{"010", {}},
                                           ZoneCase{"017", {}}, ZoneCase{"019", {}},
                                           ZoneCase{"023", {}}),
                         tp::test::CaseName());

// Short texts that hit a column zone can miss the rows. "01" sorts after "009" and before "011",
// so it lands in the gap, and "00A" does too because 'A' is above '9'.
INSTANTIATE_TEST_SUITE_P(TextOrder, RowZones,
                         ::testing::Values(ZoneCase{"0", {}}, ZoneCase{"01", {}},
                                           ZoneCase{"02", {}}, ZoneCase{"", {}},
                                           ZoneCase{"00A", {}}, ZoneCase{"0100", {}}),
                         tp::test::CaseName());

TEST(TextOrder, ComparesBytesAsUnsignedAndPrefixesFirst) {
    EXPECT_TRUE(text_less("01", "010"));
    EXPECT_FALSE(text_less("010", "01"));
    EXPECT_FALSE(text_less("010", "010"));
    // Where char is signed, \x80 is negative and a plain char comparison would put it below '0'.
    EXPECT_TRUE(text_less("0", "\x80"));
    EXPECT_TRUE(text_less(" 9", "0"));
}

struct SliceCase {
    std::string report;
    std::string x_text;
    std::string y_text;
};

void PrintTo(const SliceCase& c, std::ostream* os) {
    *os << '"' << c.report << '"';
}

class ReportSlices : public ::testing::TestWithParam<SliceCase> {};

TEST_P(ReportSlices, XIsCharactersThreeToFiveAndYSevenToNine) {
    EXPECT_EQ(x_text_of(GetParam().report), GetParam().x_text);
    EXPECT_EQ(y_text_of(GetParam().report), GetParam().y_text);
}

// The sixth character is skipped whatever it is: "ab0100005" still gives "010" and "005". Reports
// that end early give shortened or empty texts; "" and "0" end before x even starts, where a bare
// substr(2, 3) would throw.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportSlices,
    ::testing::Values(SliceCase{"", "", ""}, SliceCase{"0", "", ""}, SliceCase{"ab", "", ""},
                      SliceCase{"abc", "c", ""}, SliceCase{"ab01", "01", ""},
                      SliceCase{"ab010", "010", ""}, SliceCase{"ab010,", "010", ""},
                      SliceCase{"ab010,0", "010", "0"}, SliceCase{"ab010,02", "010", "02"},
                      SliceCase{"ab010,021", "010", "021"},
                      SliceCase{"ab010,0219999", "010", "021"},
                      SliceCase{"ab0100005", "010", "005"}),
    tp::test::CaseName());

TEST(KeyTable, EachProductOfTheGridHasItsKeyAndThreeAndTwentyOneHaveNone) {
    struct Cell {
        int column;
        int row;
        std::optional<char> key;
    };
    // The nine products 1, 3, 5, 7, 21, 35, 9, 27 and 45 all differ, so a product alone identifies
    // its cell. A changed factor must keep them distinct.
    const Cell grid[] = {
        {1, 1, '1'}, {3, 1, {}},  {5, 1, '0'}, {1, 7, '4'}, {3, 7, {}},
        {5, 7, '5'}, {1, 9, '8'}, {3, 9, 'C'}, {5, 9, '9'},
    };
    for (const Cell& cell : grid) {
        EXPECT_EQ(full_keypad_key(cell.column * cell.row), cell.key)
            << cell.column << " x " << cell.row;
    }
    EXPECT_EQ(full_keypad_key(0), std::nullopt);
    // 3 x 9 is the cell that holds 'C' in the grid above.
    EXPECT_EQ(acknowledge_column.factor * acknowledge_row.factor, 27);
}

// The keys as cells of the screen (keypad_cells.hpp), which pointd --test
// and touchpanel-setup verify draw and judge touches by: the seven areas the
// prompt screen draws, taken from the zone tables, and every cell of the
// screen in the area of the key that holds it, or in none.
TEST(KeypadCells, AreTheSevenKeysAreasAsThePromptScreenDrawsThem) {
    // Each tuple is key, first column, last column, first row, last row, all inclusive. The
    // vectors are compared element by element, so the order of the areas matters as well.
    const std::vector<std::tuple<char, int, int, int, int>> drawn{
        {'1', 3, 10, 5, 9},   {'0', 57, 65, 5, 9},   {'4', 3, 10, 11, 16}, {'5', 57, 65, 11, 16},
        {'8', 3, 10, 20, 22}, {'C', 29, 42, 20, 22}, {'9', 57, 65, 20, 22}};
    std::vector<std::tuple<char, int, int, int, int>> found;
    for (const KeyArea& area : keypad_areas()) {
        found.emplace_back(area.key, area.first_column, area.last_column, area.first_row,
                           area.last_row);
    }
    EXPECT_EQ(found, drawn);
    // Columns and rows count from 1, and the loops visit all 80 x 25 cells, so the edges of the
    // areas and the gaps between them are covered too.
    for (int row = 1; row <= 25; ++row) {
        for (int column = 1; column <= 80; ++column) {
            std::optional<char> wanted;
            for (const auto& [key, left, right, top, bottom] : drawn) {
                if (column >= left && column <= right && row >= top && row <= bottom) {
                    wanted = key;
                }
            }
            // A null pointer means the cell belongs to no key; it is turned into an empty optional
            // below so that both outcomes compare with wanted.
            const KeyArea* area = key_area_at(tp::Cell{column, row});
            EXPECT_EQ(area != nullptr ? std::optional<char>(area->key) : std::nullopt, wanted)
                << "column " << column << ", row " << row;
        }
    }
}

} // namespace
} // namespace tp
