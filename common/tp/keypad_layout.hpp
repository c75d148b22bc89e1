#pragma once
// The touch keypad as cells of the 80x25 screen: where each of the seven
// keys of the full keypad lies (the columns a touch report's X and the rows
// its Y select, both bounds included), as the prompt screen draws them and
// as the terminal's zone tables read a touch. pointd --test and
// touchpanel-setup verify draw it and say which key a touch gives; a test
// of the terminal keeps the two in step.
//
// A touch report gives X in its characters 3 to 5 and Y in 7 to 9, three
// digits each; `report_cell` reads them as the terminal does (a report that
// is "0", short, or not digits there gives no cell).

#include <array>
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

// clang-format off
inline constexpr std::array<KeyArea, 7> keypad_layout{{
    {'1',  3, 10,  5,  9}, {'0', 57, 65,  5,  9},
    {'4',  3, 10, 11, 16}, {'5', 57, 65, 11, 16},
    {'8',  3, 10, 20, 22}, {'C', 29, 42, 20, 22}, {'9', 57, 65, 20, 22},
}};
// clang-format on

struct Cell {
    int column;
    int row;
};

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
