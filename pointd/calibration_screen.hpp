#pragma once
// What `pointd --calibrate` draws on the console, as ECMA-48 text: the
// screen cleared with one mark (a reverse-video "+") in the cell of a
// calibration target and a line that says which corner to touch, and the
// sequence that leaves the console clear with its cursor shown again. Marks
// use the 80 x 25 grid the terminal uses, counted from the top left of the
// console. Nothing here fails.

#include <cstddef>
#include <string>

namespace pointd {

// The screen for calibration target `index` (0 to 3).
std::string calibration_screen(std::size_t index);

std::string calibration_screen_end();

} // namespace pointd
