/*
 * Converts raw touch readings to grid cells with integer arithmetic. A calibration is built from
 * the axis ranges or supplied by the caller, may be turned by the adjustments, and is then applied
 * to one point at a time. Columns and rows go through the same formula, each with its own pair of
 * edges.
 */
#include "pointd/grid_mapping.hpp"

#include <algorithm>
#include <utility>

namespace pointd {
namespace {

// C++ division rounds towards zero, so -1 / 160 gives 0; the correction for mixed signs makes it
// -1. The denominator must not be zero.
std::int64_t floor_divide(std::int64_t numerator, std::int64_t denominator) {
    std::int64_t quotient = numerator / denominator;
    if (numerator % denominator != 0 && ((numerator < 0) != (denominator < 0))) {
        --quotient;
    }
    return quotient;
}

// The 1-based index of the cell holding `value` when `cells` cells span from
// `low_edge` to `high_edge`. The reading is taken at the middle of its unit
// (value + 1/2), so a whole axis range spreads evenly whichever way it runs.
int grid_index(std::int32_t value, std::int32_t low_edge, std::int32_t high_edge, int cells) {
    // Both sides are doubled to keep the half unit in integers, and 64 bits hold the products. For
    // edges 0 and 4096 and 80 cells, reading 4095 gives 8191 * 80 / 8192 = 79, so index 80. With
    // the edges exchanged it gives -80 / -8192 = 0, so index 1.
    const std::int64_t numerator =
        (2 * static_cast<std::int64_t>(value) + 1 - 2 * static_cast<std::int64_t>(low_edge)) *
        cells;
    const std::int64_t denominator =
        2 * (static_cast<std::int64_t>(high_edge) - static_cast<std::int64_t>(low_edge));
    const std::int64_t index = floor_divide(numerator, denominator) + 1;
    return static_cast<int>(std::clamp<std::int64_t>(index, 1, cells));
}

// The far edge lies just after the last reading: a maximum of 4095 gives 4096. The largest 32-bit
// value stays as it is, since adding one would overflow.
std::int32_t one_past(std::int32_t maximum) {
    return maximum == INT32_MAX ? maximum : maximum + 1;
}

} // namespace

Calibration calibration_from_axes(const AxisRange& x, const AxisRange& y) {
    return Calibration{false, x.minimum, one_past(x.maximum), y.minimum, one_past(y.maximum)};
}

Calibration adjusted(Calibration calibration, const AxisAdjustments& adjustments) {
    if (adjustments.swap_xy) {
        // Toggled, not set, so swapping a calibration that is already swapped turns it back. The
        // edges move along with their device axis: left 0, right 4096, top 0, bottom 2048 become
        // 0, 2048, 0, 4096.
        calibration.swap_axes = !calibration.swap_axes;
        std::swap(calibration.left, calibration.top);
        std::swap(calibration.right, calibration.bottom);
    }
    if (adjustments.invert_x) {
        std::swap(calibration.left, calibration.right);
    }
    if (adjustments.invert_y) {
        std::swap(calibration.top, calibration.bottom);
    }
    return calibration;
}

// Equal edges would make the denominator in grid_index zero.
std::optional<std::string> calibration_problem(const Calibration& calibration) {
    if (calibration.left == calibration.right) {
        return "left and right are equal";
    }
    if (calibration.top == calibration.bottom) {
        return "top and bottom are equal";
    }
    return std::nullopt;
}

Cell map_to_cell(const Calibration& calibration, const TouchPoint& raw) {
    const std::int32_t across = calibration.swap_axes ? raw.y : raw.x;
    const std::int32_t down = calibration.swap_axes ? raw.x : raw.y;
    return Cell{grid_index(across, calibration.left, calibration.right, grid_columns),
                grid_index(down, calibration.top, calibration.bottom, grid_rows)};
}

} // namespace pointd
