/*
 * Formats a state as text and leaves the line end to the caller: column 7, row 12 becomes "T 007
 * 012".
 */
#include "pointd/touch_report.hpp"

#include <array>
#include <cstdio>

namespace pointd {

std::string touch_report(const PanelState& state) {
    if (!state) {
        return std::string(release_line);
    }
    // Nine characters and the closing null fit with room to spare.
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "T %03d %03d", state->column, state->row);
    return std::string(text.data());
}

} // namespace pointd
