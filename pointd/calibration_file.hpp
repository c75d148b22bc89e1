#pragma once
// The calibration file: text that holds one `Calibration`.
//
//     # pointd calibration
//     swap_axes = no
//     left = 196
//     right = 3905
//     top = 3850
//     bottom = 231
//
// One `key = value` per line; blanks around either side are ignored, "#"
// starts a comment that runs to the end of the line, empty lines are
// skipped. `left`, `right`, `top` and `bottom` are whole numbers (raw device
// readings, see grid_mapping.hpp) and all four are required; `swap_axes` is
// "yes" or "no" and may be left out (no). An unknown or repeated key, a line
// without "=", a value that is not a number of the device's 32-bit range, or
// a calibration that maps nothing is a `CalibrationFileError` naming the line.

#include "pointd/grid_mapping.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace pointd {

class CalibrationFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

Calibration parse_calibration(std::string_view text);

// The file's text, with a comment that names the device it was made on.
std::string format_calibration(const Calibration& calibration, std::string_view device_name);

} // namespace pointd
