#include "pointd/calibration_screen.hpp"

#include "pointd/calibration_fit.hpp"

#include <array>
#include <string_view>

namespace pointd {
namespace {

constexpr std::array<std::string_view, 4> corner_names{"top left", "top right", "bottom right",
                                                       "bottom left"};

// Both count from 1, as the `Cell` values do.
std::string move_to(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

} // namespace

std::string calibration_screen(std::size_t index) {
    // An index above 3 makes at() throw std::out_of_range.
    const Cell& mark = calibration_targets.at(index);
    std::string text = "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
    text += move_to(mark.row, mark.column) + "\x1b[7m+\x1b[27m";
    text += move_to(12, 12) + "pointd calibration, mark " + std::to_string(index + 1) + " of 4:";
    text += move_to(13, 12) + "touch the + at the " + std::string(corner_names.at(index)) +
            " and lift your finger.";
    text += move_to(14, 12) + "Ctrl+C cancels.";
    return text;
}

// Resets the attributes before erasing, so that the cleared cells do not take on a leftover
// background.
std::string calibration_screen_end() {
    return "\x1b[0m\x1b[H\x1b[2J\x1b[?25h";
}

} // namespace pointd
