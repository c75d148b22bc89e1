/*
 * Checks how map_to_cell() turns a raw reading into a cell, with columns 1 to 80 and rows 1 to 25.
 * The Calibration it needs comes from calibration_from_axes() or is written out by hand, and
 * adjusted() derives swapped or mirrored ones from it. A table covers corners, cell boundaries and
 * readings off the axes, while the single tests sweep a whole axis, compare mirrored readings and
 * try narrow and extreme ranges.
 */
#include "pointd/grid_mapping.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace pointd {
namespace {

struct MappingCase {
    const char* what;
    TouchPoint raw;
    Cell cell;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MappingCase; failures then show the description instead of raw bytes.
void PrintTo(const MappingCase& c, std::ostream* os) {
    *os << c.what;
}

// A 0..4095 panel spread over the grid by its own axis ranges: 51.2
// readings to a column and 163.84 to a row, each reading counted at its
// middle, so column 1 holds 0..50 and row 1 holds 0..163.
const Calibration whole_axes = calibration_from_axes({0, 4095}, {0, 4095});

class WholeAxesMapping : public testing::TestWithParam<MappingCase> {};

TEST_P(WholeAxesMapping, PutsTheReadingOnItsCell) {
    const MappingCase& c = GetParam();
    EXPECT_EQ(map_to_cell(whole_axes, c.raw), c.cell) << c.what;
}

// The boundary cases follow from counting a reading at its middle: 50.5 / 51.2 is below 1 and
// gives column 1, while 51.5 / 51.2 is just above 1 and gives column 2. For the middle case,
// 2047.5 / 51.2 is 39.99, hence column 40, and 2047.5 / 163.84 is 12.50, hence row 13.
INSTANTIATE_TEST_SUITE_P(
    Cases, WholeAxesMapping,
    testing::Values(MappingCase{"minimum corner", {0, 0}, {1, 1}},
                    MappingCase{"maximum corner", {4095, 4095}, {80, 25}},
                    MappingCase{"last reading of column 1 and row 1", {50, 163}, {1, 1}},
                    MappingCase{"first reading of column 2 and row 2", {51, 164}, {2, 2}},
                    MappingCase{"middle", {2047, 2047}, {40, 13}},
                    MappingCase{"below the axes", {-1, -500}, {1, 1}},
                    MappingCase{"above the axes", {4096, 100000}, {80, 25}},
                    MappingCase{"extremes of the reading", {INT_MIN, INT_MAX}, {1, 25}}),
    tp::test::CaseName());

TEST(GridMapping, EveryColumnAndRowGetsAnEvenShareOfTheAxis) {
    // One slot more than there are cells, so that the one-based column and row index directly;
    // at() throws if a cell lies beyond the grid.
    std::array<int, grid_columns + 1> columns{};
    std::array<int, grid_rows + 1> rows{};
    for (std::int32_t v = 0; v <= 4095; ++v) {
        const Cell cell = map_to_cell(whole_axes, {v, v});
        ++columns.at(static_cast<std::size_t>(cell.column));
        ++rows.at(static_cast<std::size_t>(cell.row));
    }
    // 4096 readings over 80 columns is 51.2 each, so a column gets 51 or 52; over 25 rows it is
    // 163.84, so a row gets 163 or 164.
    for (int c = 1; c <= grid_columns; ++c) {
        EXPECT_TRUE(columns[static_cast<std::size_t>(c)] == 51 ||
                    columns[static_cast<std::size_t>(c)] == 52)
            << c;
    }
    for (int r = 1; r <= grid_rows; ++r) {
        EXPECT_TRUE(rows[static_cast<std::size_t>(r)] == 163 ||
                    rows[static_cast<std::size_t>(r)] == 164)
            << r;
    }
}

TEST(GridMapping, InvertingMirrorsTheGridExactly) {
    // The three flags are swap, invert X and invert Y, in that order.
    const Calibration inverted = adjusted(whole_axes, {false, true, true});
    for (std::int32_t v = 0; v <= 4095; v += 7) {
        const Cell plain = map_to_cell(whole_axes, {v, v});
        const Cell mirrored = map_to_cell(inverted, {4095 - v, 4095 - v});
        EXPECT_EQ(mirrored, plain) << v;
    }
    EXPECT_EQ(map_to_cell(inverted, {0, 0}), (Cell{80, 25}));
    EXPECT_EQ(map_to_cell(inverted, {4095, 4095}), (Cell{1, 1}));
}

TEST(GridMapping, SwapTakesColumnsFromDeviceY) {
    // X 0..799 and Y 0..1599: swapped, the Y axis spans the 80 columns.
    const Calibration swapped =
        adjusted(calibration_from_axes({0, 799}, {0, 1599}), {true, false, false});
    EXPECT_TRUE(swapped.swap_axes);
    EXPECT_EQ(map_to_cell(swapped, {0, 1599}), (Cell{80, 1}));
    EXPECT_EQ(map_to_cell(swapped, {799, 0}), (Cell{1, 25}));
    // The column comes from Y, 800.5 / 1600 * 80 = 40.03, hence 41; the row comes from X, 400.5 /
    // 800 * 25 = 12.52, hence 13.
    EXPECT_EQ(map_to_cell(swapped, {400, 800}), (Cell{41, 13}));
}

TEST(GridMapping, AdjustmentsAreScreenWiseAfterTheSwap) {
    // Swap then invert X: columns come from device Y, running from its
    // maximum on the left.
    const Calibration c = adjusted(calibration_from_axes({0, 799}, {0, 1599}), {true, true, false});
    EXPECT_EQ(map_to_cell(c, {0, 1599}), (Cell{1, 1}));
    EXPECT_EQ(map_to_cell(c, {799, 0}), (Cell{80, 25}));
    // Swapping twice gives the original back.
    const Calibration base = calibration_from_axes({0, 799}, {0, 1599});
    EXPECT_EQ(adjusted(adjusted(base, {true, false, false}), {true, false, false}), base);
}

TEST(GridMapping, NarrowCalibrationClampsTheMarginsOntoTheEdges) {
    // The edges are left, right, top and bottom. The far ones are exclusive, so 2999 and 3499 are
    // the last readings inside.
    const Calibration inside{false, 1000, 3000, 500, 3500};
    EXPECT_EQ(map_to_cell(inside, {0, 0}), (Cell{1, 1}));
    EXPECT_EQ(map_to_cell(inside, {4095, 4095}), (Cell{80, 25}));
    EXPECT_EQ(map_to_cell(inside, {1000, 500}), (Cell{1, 1}));
    EXPECT_EQ(map_to_cell(inside, {2999, 3499}), (Cell{80, 25}));
    EXPECT_EQ(map_to_cell(inside, {2000, 2000}), (Cell{41, 13}));
}

TEST(GridMapping, MaximumAxisStillMapsItsTopReading) {
    // One past INT_MAX does not fit in an int, and the second range is 2^32 readings wide, so
    // 32-bit arithmetic on the edges or the span would overflow here.
    const Calibration top = calibration_from_axes({0, INT_MAX}, {INT_MIN, INT_MAX});
    EXPECT_EQ(map_to_cell(top, {INT_MAX, INT_MAX}), (Cell{80, 25}));
    EXPECT_EQ(map_to_cell(top, {0, INT_MIN}), (Cell{1, 1}));
}

TEST(GridMapping, EqualEdgesAreAProblem) {
    EXPECT_FALSE(calibration_problem(whole_axes));
    // Equal left and right edges, then equal top and bottom ones, leave no width to spread the
    // cells over. Either pair alone is enough to be reported.
    EXPECT_TRUE(calibration_problem(Calibration{false, 5, 5, 0, 10}));
    EXPECT_TRUE(calibration_problem(Calibration{false, 0, 10, 7, 7}));
}

} // namespace
} // namespace pointd
