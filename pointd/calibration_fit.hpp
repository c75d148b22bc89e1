#pragma once
// Works out a `Calibration` from touches on four marks near the corners of
// the grid, as `pointd --calibrate` collects them.
//
// The marks stand in the cells of `calibration_targets`, in that order: top
// left, top right, bottom right, bottom left. From the raw position of each
// touch the fit decides which device axis runs across the screen (the one
// that changes more, in parts of its range, between the left and the right
// marks; `swap_axes` when that is the Y axis), averages the two readings of
// each side, and extends the line through the mark centres to the grid's
// edges. It fails with a `CalibrationFitError` when the touches cannot be
// those marks: two sides that lie too close together (less than a tenth of
// the axis range apart) or that come out in different orders on the two
// rows or columns.

#include "pointd/device_capabilities.hpp"
#include "pointd/grid_mapping.hpp"
#include "pointd/touch_tracker.hpp"

#include <array>
#include <stdexcept>

namespace pointd {

inline constexpr std::array<Cell, 4> calibration_targets{{
    {4, 3},
    {77, 3},
    {77, 23},
    {4, 23},
}};

class CalibrationFitError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `touches` holds the raw position measured at each target, in target order;
// `x` and `y` are the device's axis ranges.
Calibration fit_calibration(const std::array<TouchPoint, 4>& touches, const AxisRange& x,
                            const AxisRange& y);

} // namespace pointd
