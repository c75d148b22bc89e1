#pragma once
// Where the demo and the sim touch the panel for each key of the terminal's keypad
// screens: the middle of the key's zone, in screen cells (the shipped SCR1
// and SCR3 screens draw their keys in these cells).
//
// Keys: 1 0 4 5 8 9 and C of the full keypad; A, the OK button of the text
// screen, lies in the same cell as C; X is a touch between the keys (the
// middle column of the top row), which the terminal ignores. Upper and lower
// case are the same key. Any other character has no cell.

#include "tools/harness/simulated_panel.hpp"

#include <optional>

namespace tp::harness {

std::optional<Cell> key_cell(char key);

// True for a line the terminal sends when a key is touched.
bool is_key_code(const std::string& line);

} // namespace tp::harness
