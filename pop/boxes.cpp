#include "boxes.hpp"

#include <optional>
#include <string_view>

namespace pop {
namespace {

constexpr std::u32string_view top_left = U"┌┏╔╒╓╭";
constexpr std::u32string_view top_right = U"┐┓╗╕╖╮";
constexpr std::u32string_view bottom_left = U"└┗╚╘╙╰";
constexpr std::u32string_view bottom_right = U"┘┛╝╛╜╯";
constexpr std::u32string_view horizontal = U"─━═┄┅┈┉╌╍┬┴┼╤╧╥╨╦╩╪╫╬┯┷┳┻";
constexpr std::u32string_view vertical = U"│┃║┆┇┊┋╎╏├┤┼╟╢╞╡╠╣╫╪╬┝┥┣┫";

bool drawn_as(const Screen& screen, int row, int column, std::u32string_view glyphs) {
    const Cell& cell =
        screen.rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    return cell.drawn && glyphs.find(cell.glyph) != std::u32string_view::npos;
}

// The far end of a line of `line` glyphs starting next to (row, column) and
// ended by one of `end`, walking by (row_step, column_step).
std::optional<int> line_end(const Screen& screen, int row, int column, int row_step,
                            int column_step, std::u32string_view line, std::u32string_view end) {
    for (;;) {
        row += row_step;
        column += column_step;
        if (row > screen_rows || column > screen_columns) {
            return std::nullopt;
        }
        if (drawn_as(screen, row, column, end)) {
            return row_step != 0 ? row : column;
        }
        if (!drawn_as(screen, row, column, line)) {
            return std::nullopt;
        }
    }
}

bool closes(const Screen& screen, const CellRange& box) {
    if (!drawn_as(screen, box.last_row, box.last_column, bottom_right)) {
        return false;
    }
    for (int column = box.first_column + 1; column < box.last_column; ++column) {
        if (!drawn_as(screen, box.last_row, column, horizontal)) {
            return false;
        }
    }
    for (int row = box.first_row + 1; row < box.last_row; ++row) {
        if (!drawn_as(screen, row, box.last_column, vertical)) {
            return false;
        }
    }
    return true;
}

std::optional<CellRange> box_at(const Screen& screen, int row, int column) {
    if (!drawn_as(screen, row, column, top_left)) {
        return std::nullopt;
    }
    const std::optional<int> right = line_end(screen, row, column, 0, 1, horizontal, top_right);
    const std::optional<int> bottom = line_end(screen, row, column, 1, 0, vertical, bottom_left);
    if (!right || !bottom) {
        return std::nullopt;
    }
    const CellRange box{row, *bottom, column, *right};
    return closes(screen, box) ? std::optional(box) : std::nullopt;
}

} // namespace

std::vector<CellRange> find_boxes(const Screen& screen) {
    std::vector<CellRange> boxes;
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            if (const std::optional<CellRange> box = box_at(screen, row, column)) {
                boxes.push_back(*box);
            }
        }
    }
    return boxes;
}

} // namespace pop
