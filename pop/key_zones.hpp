#pragma once
// Where the touch keys of the terminal's two touch screens are, in screen
// cells: the terminal's own zone table (keypad_zones.hpp) read with the
// touch report's X as the screen column and its Y as the screen row.
//
// The prompt screen SCR1 has the seven keys of the full keypad; the text
// screen SCR3 has the one acknowledge button; every other screen has no touch
// key. A key's zone is the rectangle of cells a touch on which the terminal
// takes as that key. Nothing here fails.

#include <string_view>
#include <vector>

namespace pop {

// Which touch keys a screen has, by its name.
enum class ScreenRole { plain, prompt, text };
ScreenRole screen_role(std::string_view name);

struct CellRange {
    int first_row, last_row, first_column, last_column; // 1-based, inclusive
    bool operator==(const CellRange&) const = default;
};

struct KeyZoneCells {
    char key; // the key code the terminal sends for a touch there
    CellRange cells;
};

// The screen's keys, their zones in reading order (top left first).
std::vector<KeyZoneCells> key_zone_cells(ScreenRole role);

} // namespace pop
