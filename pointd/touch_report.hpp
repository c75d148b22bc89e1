#pragma once
// The lines pointd writes for the terminal: the touch reports.
//
// A release is the line "0". A touch is the nine characters "T ccc rrr":
// "T", a blank, the column (001-080) as three digits, a blank, the row
// (001-025) as three digits, so the column stands in characters 3 to 5 and
// the row in characters 7 to 9. Lines are written ended by CR LF; the
// terminal takes the LF with the CR. Nothing here fails.

#include "pointd/grid_mapping.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace pointd {

// The panel as the terminal sees it: released, or touched in a cell.
using PanelState = std::optional<Cell>;

inline constexpr std::string_view release_line = "0";
inline constexpr std::string_view line_end = "\r\n";

// "0" for a released panel, "T ccc rrr" for a touched cell.
std::string touch_report(const PanelState& state);

} // namespace pointd
