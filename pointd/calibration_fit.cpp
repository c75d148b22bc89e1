/*
 * Works out from four touches which raw axis runs across the screen and what the device reads at
 * the grid's edges. fit_calibration compares how much each axis changes along the top and bottom
 * marks, sorts the readings into across and down, rejects touches that contradict each other or
 * lie too close, and extends the averaged marks outwards to the edges. A mirrored axis is no
 * error: its readings fall instead of rise, and left may exceed right.
 */
#include "pointd/calibration_fit.hpp"

#include <cmath>
#include <limits>

namespace pointd {
namespace {

// Indexes both the touches and calibration_targets, so the two must keep this clockwise order.
enum Corner { top_left = 0, top_right = 1, bottom_right = 2, bottom_left = 3 };

double span(const AxisRange& axis) {
    return static_cast<double>(axis.maximum) - static_cast<double>(axis.minimum);
}

struct Reading {
    double across;
    double down;
};

std::int32_t rounded(double value) {
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    // The negated tests also catch a NaN, which ends up at the low limit instead of reaching
    // lround.
    if (!(value > low)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (!(value < high)) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(std::lround(value));
}

// The raw readings at two grid edges, from the readings at the centres of
// two cells (1-based indices `near_cell` and `far_cell`) of a grid of `cells`.
std::pair<std::int32_t, std::int32_t> extend_to_edges(double near_reading, double far_reading,
                                                      int near_cell, int far_cell, int cells) {
    // With cells 3 and 78 of 80 reading 250 and 7750, the centres are 2.5 and 77.5, one cell is
    // 7500 / 75 = 100, and the edges come to 0 and 8000.
    const double near_centre = near_cell - 0.5;
    const double far_centre = far_cell - 0.5;
    const double per_cell = (far_reading - near_reading) / (far_centre - near_centre);
    const double low_edge = near_reading - near_centre * per_cell;
    return {rounded(low_edge), rounded(low_edge + cells * per_cell)};
}

bool same_direction(double a, double b) {
    return (a > 0) == (b > 0) && a != 0 && b != 0;
}

} // namespace

Calibration fit_calibration(const std::array<TouchPoint, 4>& touches, const AxisRange& x,
                            const AxisRange& y) {
    auto part_x = [&](const TouchPoint& p) {
        // A share of the axis's range, so that axes of different resolution can be compared: 400
        // of 4000 is 0.1, but 200 of 250 is 0.8.
        return (p.x - static_cast<double>(x.minimum)) / span(x);
    };
    auto part_y = [&](const TouchPoint& p) {
        return (p.y - static_cast<double>(y.minimum)) / span(y);
    };
    const double x_change = std::abs(part_x(touches[top_right]) - part_x(touches[top_left]) +
                                     part_x(touches[bottom_right]) - part_x(touches[bottom_left]));
    const double y_change = std::abs(part_y(touches[top_right]) - part_y(touches[top_left]) +
                                     part_y(touches[bottom_right]) - part_y(touches[bottom_left]));
    const bool swap = y_change > x_change;
    const AxisRange& across_axis = swap ? y : x;
    const AxisRange& down_axis = swap ? x : y;

    std::array<Reading, 4> r{};
    for (std::size_t i = 0; i < touches.size(); ++i) {
        const double px = touches[i].x;
        const double py = touches[i].y;
        r[i] = swap ? Reading{py, px} : Reading{px, py};
    }
    const double top_step = r[top_right].across - r[top_left].across;
    const double bottom_step = r[bottom_right].across - r[bottom_left].across;
    const double left_step = r[bottom_left].down - r[top_left].down;
    const double right_step = r[bottom_right].down - r[top_right].down;
    // Touching the two bottom marks in swapped order makes the bottom step run against the top one
    // and is refused here, as is a step of zero.
    if (!same_direction(top_step, bottom_step) || !same_direction(left_step, right_step)) {
        throw CalibrationFitError("the four touches do not lie in the order of the marks");
    }
    const double left = (r[top_left].across + r[bottom_left].across) / 2;
    const double right = (r[top_right].across + r[bottom_right].across) / 2;
    const double top = (r[top_left].down + r[top_right].down) / 2;
    const double bottom = (r[bottom_left].down + r[bottom_right].down) / 2;
    // On an axis from 0 to 4095 the two sides must lie at least 409.5 apart; closer ones would
    // magnify small errors of touch when extended.
    if (std::abs(right - left) < span(across_axis) / 10) {
        throw CalibrationFitError("the left and right marks gave nearly the same reading");
    }
    if (std::abs(bottom - top) < span(down_axis) / 10) {
        throw CalibrationFitError("the top and bottom marks gave nearly the same reading");
    }
    // Two opposite corners are enough for the cell numbers as long as the marks on each side share
    // a column or row.
    const Cell& first = calibration_targets[top_left];
    const Cell& last = calibration_targets[bottom_right];
    const auto [left_edge, right_edge] =
        extend_to_edges(left, right, first.column, last.column, grid_columns);
    const auto [top_edge, bottom_edge] =
        extend_to_edges(top, bottom, first.row, last.row, grid_rows);
    return Calibration{swap, left_edge, right_edge, top_edge, bottom_edge};
}

} // namespace pointd
