#pragma once
// The full keypad as cells of the 80x25 screen, taken from the terminal's
// own zone tables (keypad_zones.hpp): for each of its seven keys the columns
// a touch report's X and the rows its Y select (both bounds included), as
// the prompt screen draws them. pointd --test and touchpanel-setup verify
// draw it and say which key a touch gives, so they follow the one table.
//
// A touch report gives X in its characters 3 to 5 and Y in 7 to 9, three
// digits each; `report_cell` reads them (a report that is "0", short, or not
// digits there gives no cell). Nothing here fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct KeyArea {
    char key;
    int first_column;
    int last_column;
    int first_row;
    int last_row;
};

struct Cell {
    int column;
    int row;
};

// The keys' areas in the order of the keypad's rows, left to right.
const std::vector<KeyArea>& keypad_areas();
// The key whose area holds the cell, if any.
const KeyArea* key_area_at(Cell cell);
const KeyArea* key_area_of(char key);
// The X and Y of a touch report as the terminal reads them.
std::optional<Cell> report_cell(std::string_view report);
// How far the cell lies from the centre of the key's area, in cells.
double distance_from_centre(Cell cell, const KeyArea& area);

// The 80x25 grid with the key areas drawn ('.' inside an area, its key at the
// centre) and `marks` put on their cells ('*'), row 1 first; every row 80
// characters of ASCII.
std::vector<std::string> keypad_rows(const std::vector<Cell>& marks);

} // namespace tp
