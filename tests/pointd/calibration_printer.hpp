#pragma once
// How a test shows a calibration ("swapped x 300-3700 y 100-4000"), found by
// argument lookup next to the type. Every test file that compares or names
// calibrations includes it, so that all of them print one way: a printer
// seen by one file and not another gives two versions of gtest's printer
// for the type, and the linker keeps either (a case's name then came from
// the bytes of the object).

#include "pointd/grid_mapping.hpp"

#include <ostream>

namespace pointd {

inline void PrintTo(const Calibration& c, std::ostream* os) {
    *os << (c.swap_axes ? "swapped " : "") << "x " << c.left << "-" << c.right << " y " << c.top
        << "-" << c.bottom;
}

} // namespace pointd
