/*
 * Maps between touch reports, screen cells and keypad keys, all driven by the keypad_layout table.
 * Cells count from 1, while report characters and the drawn grid's indexes count from 0, so
 * conversions shift by one.
 */
#include "tp/keypad_layout.hpp"

#include <cmath>

namespace tp {

// The areas in the table do not overlap, so the first match is the only one; a cell in a gap, such
// as row 10, gives a null pointer.
const KeyArea* key_area_at(Cell cell) {
    for (const KeyArea& area : keypad_layout) {
        if (cell.column >= area.first_column && cell.column <= area.last_column &&
            cell.row >= area.first_row && cell.row <= area.last_row) {
            return &area;
        }
    }
    return nullptr;
}

const KeyArea* key_area_of(char key) {
    for (const KeyArea& area : keypad_layout) {
        if (area.key == key) {
            return &area;
        }
    }
    return nullptr;
}

std::optional<Cell> report_cell(std::string_view report) {
    if (report.size() < 9) {
        return std::nullopt;
    }
    int values[2] = {0, 0};
    // Zero-based offsets of the two three-digit fields; the last index read is 8, hence the
    // minimum size of 9. Digits "057" build up as 0, 5, 57. The values are not checked against the
    // screen's size.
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
    // Dividing by 2.0 keeps the half: columns 3 to 10 centre on 6.5, where the integer division in
    // keypad_rows puts the letter at 6.
    const double column = (area.first_column + area.last_column) / 2.0;
    const double row = (area.first_row + area.last_row) / 2.0;
    return std::hypot(cell.column - column, cell.row - row);
}

std::vector<std::string> keypad_rows(const std::vector<Cell>& marks) {
    std::vector<std::string> rows(25, std::string(80, ' '));
    for (const KeyArea& area : keypad_layout) {
        for (int row = area.first_row; row <= area.last_row; ++row) {
            for (int column = area.first_column; column <= area.last_column; ++column) {
                rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = '.';
            }
        }
        const int row = (area.first_row + area.last_row) / 2;
        const int column = (area.first_column + area.last_column) / 2;
        rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = area.key;
    }
    // Marks go on last, so they cover dots and key letters; the bounds test keeps a cell off the
    // screen from indexing outside the grid.
    for (const Cell& mark : marks) {
        if (mark.column >= 1 && mark.column <= 80 && mark.row >= 1 && mark.row <= 25) {
            rows[static_cast<std::size_t>(mark.row - 1)]
                [static_cast<std::size_t>(mark.column - 1)] = '*';
        }
    }
    return rows;
}

} // namespace tp
