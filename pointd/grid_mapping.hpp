#pragma once
// Maps a touch position in the device's units to a cell of the 80 x 25 text
// grid (column 1-80, row 1-25).
//
// A `Calibration` gives the raw readings at the grid's four edges: `left` at
// the left edge of column 1 and `right` at the right edge of column 80, `top`
// at the top edge of row 1 and `bottom` at the bottom edge of row 25. The
// readings for columns come from the device's X axis, or from its Y axis when
// `swap_axes` is set (and rows then from X). An axis runs either way: `left`
// above `right` is a panel whose X grows to the left. The mapping is linear
// between the edges; a reading beyond an edge gives the edge's column or row,
// so every touch lands on the grid. A calibration whose two edges of one axis
// are equal maps nothing; `calibration_problem` names that fault.

#include "pointd/device_capabilities.hpp"
#include "pointd/touch_tracker.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace pointd {

inline constexpr int grid_columns = 80;
inline constexpr int grid_rows = 25;

struct Cell {
    int column = 1;
    int row = 1;

    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Calibration {
    bool swap_axes = false;
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;

    friend bool operator==(const Calibration&, const Calibration&) = default;
};

// The turns a user asks for on top of a calibration, screen-wise: swapping
// first, then inverting columns and rows as they are after the swap.
struct AxisAdjustments {
    bool swap_xy = false;
    bool invert_x = false;
    bool invert_y = false;
};

// The whole range of each device axis spread over the grid, the minimum at
// column 1 (row 1).
Calibration calibration_from_axes(const AxisRange& x, const AxisRange& y);

Calibration adjusted(Calibration calibration, const AxisAdjustments& adjustments);

// What is wrong with a calibration, or nothing when it can be used.
std::optional<std::string> calibration_problem(const Calibration& calibration);

// The cell under a raw position; the calibration must be usable.
Cell map_to_cell(const Calibration& calibration, const TouchPoint& raw);

} // namespace pointd
