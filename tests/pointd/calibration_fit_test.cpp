/*
 * Tests fit_calibration by going backwards from a known answer. A chosen calibration is turned
 * into the raw readings its panel would give at the four calibration_targets, the fit gets only
 * those readings and the two axis ranges, and its result must match the chosen one. The error
 * tests pass touches that fit no believable panel and expect CalibrationFitError.
 */
#include "pointd/calibration_fit.hpp"
#include "tests/pointd/calibration_printer.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pointd {

namespace {

const AxisRange axis{0, 4095};

// The raw position a panel calibrated as `truth` reports at the centre of a
// cell: the inverse of the grid mapping.
TouchPoint reading_at(const Calibration& truth, const Cell& cell) {
    // Cells count from 1, so the centre of column n lies n - 0.5 columns from the left edge. With
    // left 180 and right 3900, column 40 gives 180 + 39.5 * 3720 / 80 = 2016.75, rounded to 2017.
    const double across = truth.left + (cell.column - 0.5) * (truth.right - truth.left) / 80.0;
    const double down = truth.top + (cell.row - 0.5) * (truth.bottom - truth.top) / 25.0;
    const auto a = static_cast<std::int32_t>(std::lround(across));
    const auto d = static_cast<std::int32_t>(std::lround(down));
    return truth.swap_axes ? TouchPoint{d, a} : TouchPoint{a, d};
}

std::array<TouchPoint, 4> touches_for(const Calibration& truth) {
    std::array<TouchPoint, 4> touches{};
    for (std::size_t i = 0; i < touches.size(); ++i) {
        // Touch i must belong to target i, since the fit is given no cells.
        touches[i] = reading_at(truth, calibration_targets[i]);
    }
    return touches;
}

class CalibrationFit : public testing::TestWithParam<Calibration> {};

TEST_P(CalibrationFit, RecoversThePanelFromItsFourTouches) {
    const Calibration truth = GetParam();
    const Calibration fitted = fit_calibration(touches_for(truth), axis, axis);
    EXPECT_EQ(fitted.swap_axes, truth.swap_axes);
    // Readings are rounded to whole numbers, so the edges worked out from them may be slightly
    // off.
    EXPECT_NEAR(fitted.left, truth.left, 2);
    EXPECT_NEAR(fitted.right, truth.right, 2);
    EXPECT_NEAR(fitted.top, truth.top, 2);
    EXPECT_NEAR(fitted.bottom, truth.bottom, 2);
    for (const Cell& target : calibration_targets) {
        EXPECT_EQ(map_to_cell(fitted, reading_at(truth, target)), target);
    }
    EXPECT_EQ(map_to_cell(fitted, reading_at(truth, Cell{40, 13})), (Cell{40, 13}));
}

INSTANTIATE_TEST_SUITE_P(Panels, CalibrationFit,
                         testing::Values(Calibration{false, 180, 3900, 250, 3800},
                                         Calibration{false, 3900, 180, 250, 3800},
                                         Calibration{false, 180, 3900, 3800, 250},
                                         Calibration{true, 300, 3700, 100, 4000},
                                         Calibration{true, 3700, 300, 4000, 100}),
                         tp::test::CaseName());

TEST(CalibrationFitErrors, TheSameSpotFourTimesIsRefused) {
    const std::array<TouchPoint, 4> same{{{2000, 2000}, {2000, 2000}, {2000, 2000}, {2000, 2000}}};
    EXPECT_THROW(fit_calibration(same, axis, axis), CalibrationFitError);
}

TEST(CalibrationFitErrors, TouchesOutOfOrderAreRefused) {
    // The bottom row was touched right to left.
    auto touches = touches_for(Calibration{false, 180, 3900, 250, 3800});
    // The top row still runs left to right, so the two rows now contradict each other.
    std::swap(touches[2], touches[3]);
    EXPECT_THROW(fit_calibration(touches, axis, axis), CalibrationFitError);
}

TEST(CalibrationFitErrors, SidesTooCloseTogetherAreRefused) {
    // Left and right only 300 apart on a 4095 axis: not the marks.
    const auto touches = touches_for(Calibration{false, 1900, 2230, 250, 3800});
    // The edges are 2230 - 1900 = 330 apart, and the centres of cells lie closer still. Top and
    // bottom are far apart, so only the sideways distance is at fault.
    EXPECT_THROW(fit_calibration(touches, axis, axis), CalibrationFitError);
}

} // namespace
} // namespace pointd
