/*
 * Finds each key's rectangle by passing every screen cell through the zone functions that the
 * terminal uses for real touches, then answers lookups and draws the keypad from the result. The
 * scan runs once, on the first call of keypad_areas, and the other functions read that shared
 * list. A change in the zone tables therefore shows up here without any edit, as long as each
 * key's cells still form one rectangle.
 */
#include "touchpanel/keypad_cells.hpp"

#include "touchpanel/keypad_zones.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tp {

namespace {

constexpr int columns = 80;
constexpr int rows = 25;

// The key the terminal gives for a report of this cell.
std::optional<char> key_of_cell(int column, int row) {
    std::array<char, 8> x{};
    std::array<char, 8> y{};
    // The zones compare text, so the leading zeros matter: column 7 must be "007" to fall between
    // "003" and "010", since a plain "7" sorts after both.
    std::snprintf(x.data(), x.size(), "%03d", column);
    std::snprintf(y.data(), y.size(), "%03d", row);
    const auto across = column_factor(x.data());
    const auto down = row_factor(y.data());
    return across && down ? full_keypad_key(*across * *down) : std::nullopt;
}

// Each key's zone is a column zone crossed with a row zone: its cells make a
// rectangle, found by looking at every cell of the screen once.
std::vector<KeyArea> find_areas() {
    std::vector<KeyArea> areas;
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const auto key = key_of_cell(column, row);
            if (!key) {
                continue;
            }
            auto area = std::find_if(areas.begin(), areas.end(),
                                     [&](const KeyArea& a) { return a.key == *key; });
            if (area == areas.end()) {
                // The scan goes row by row from the top, so the first cell met fixes first_row for
                // good, and the areas come out in reading order. Key '1' starts at column 3, row 5
                // and grows to column 10, row 9.
                areas.push_back(KeyArea{*key, column, column, row, row});
                continue;
            }
            area->first_column = std::min(area->first_column, column);
            area->last_column = std::max(area->last_column, column);
            area->last_row = std::max(area->last_row, row);
        }
    }
    return areas;
}

} // namespace

const std::vector<KeyArea>& keypad_areas() {
    // The list is never changed after it is built, so pointers into it from the lookups below stay
    // valid until the program's static objects are destroyed.
    static const std::vector<KeyArea> areas = find_areas();
    return areas;
}

const KeyArea* key_area_at(Cell cell) {
    for (const KeyArea& area : keypad_areas()) {
        if (cell.column >= area.first_column && cell.column <= area.last_column &&
            cell.row >= area.first_row && cell.row <= area.last_row) {
            return &area;
        }
    }
    return nullptr;
}

// Gives null for a character without an area, such as the acknowledge button's 'A'.
const KeyArea* key_area_of(char key) {
    for (const KeyArea& area : keypad_areas()) {
        if (area.key == key) {
            return &area;
        }
    }
    return nullptr;
}

std::optional<Cell> report_cell(std::string_view report) {
    // Nine characters are needed because Y ends at the ninth; anything after that is ignored.
    if (report.size() < 9) {
        return std::nullopt;
    }
    int values[2] = {0, 0};
    // Zero-based starts of the two numbers. The values are not held to the screen: "999" is read
    // as 999, and such a cell simply lies in no area.
    const std::size_t starts[2] = {2, 6};
    for (int i = 0; i < 2; ++i) {
        for (std::size_t at = starts[i]; at < starts[i] + 3; ++at) {
            const char digit = report[at];
            if (digit < '0' || digit > '9') {
                return std::nullopt;
            }
            values[i] = values[i] * 10 + (digit - '0');
        }
    }
    return Cell{values[0], values[1]};
}

double distance_from_centre(Cell cell, const KeyArea& area) {
    // Dividing by 2.0 keeps the half: columns 3 to 10 have their centre at 6.5, so column 6 is
    // half a cell off.
    const double column = (area.first_column + area.last_column) / 2.0;
    const double row = (area.first_row + area.last_row) / 2.0;
    return std::hypot(cell.column - column, cell.row - row);
}

std::vector<std::string> keypad_rows(const std::vector<Cell>& marks) {
    std::vector<std::string> grid(rows, std::string(columns, ' '));
    // Marks come from the caller and may lie outside the screen; they are dropped here instead of
    // indexing past the grid.
    const auto put = [&](int column, int row, char glyph) {
        if (column >= 1 && column <= columns && row >= 1 && row <= rows) {
            grid[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = glyph;
        }
    };
    for (const KeyArea& area : keypad_areas()) {
        for (int row = area.first_row; row <= area.last_row; ++row) {
            for (int column = area.first_column; column <= area.last_column; ++column) {
                put(column, row, '.');
            }
        }
        // Whole-number division rounds down, so key '1' is drawn at column 6, row 7.
        put((area.first_column + area.last_column) / 2, (area.first_row + area.last_row) / 2,
            area.key);
    }
    // Drawn last, so a mark covers the dot or key character beneath it.
    for (const Cell& mark : marks) {
        put(mark.column, mark.row, '*');
    }
    return grid;
}

} // namespace tp
