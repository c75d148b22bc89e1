/*
 * Finds frames by trying each cell as a top left corner. From such a corner one walk goes right
 * along the top edge and another down the left edge; the corners they end at give the rectangle,
 * whose two remaining edges are then checked. Nothing is kept between cells, so nested boxes are
 * found independently of each other.
 */
#include "pop/boxes.hpp"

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
    // Rows and columns count from 1 and the arrays from 0, so row 1 is rows[0]; the caller must
    // stay within 25 x 80.
    const Cell& cell =
        screen.rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
    return cell.drawn && glyphs.find(cell.glyph) != std::u32string_view::npos;
}

// A walk along one edge of a box: its direction, the glyphs of the line and
// those of the corner that ends it.
struct Edge {
    int row_step;
    int column_step;
    std::u32string_view line;
    std::u32string_view end;
};

constexpr Edge top_edge{0, 1, horizontal, top_right};
constexpr Edge left_edge{1, 0, vertical, bottom_left};

// The row or column of the corner that ends the edge starting next to
// (row, column), if the edge is unbroken up to it.
std::optional<int> edge_end(const Screen& screen, int row, int column, const Edge& edge) {
    for (;;) {
        row += edge.row_step;
        column += edge.column_step;
        // Steps go only right or down, so the upper limits are enough; they must be tested before
        // the cell is read.
        if (row > screen_rows || column > screen_columns) {
            return std::nullopt;
        }
        // The corner is tried before the line: corners are not among the line glyphs, so the other
        // order would reject every edge at its end.
        if (drawn_as(screen, row, column, edge.end)) {
            return edge.row_step != 0 ? row : column;
        }
        if (!drawn_as(screen, row, column, edge.line)) {
            return std::nullopt;
        }
    }
}

bool closes(const Screen& screen, const CellRange& box) {
    if (!drawn_as(screen, box.last_row, box.last_column, bottom_right)) {
        return false;
    }
    // The corners are already matched, so only cells strictly between them are tested; a 2 x 2 box
    // has none.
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
    const std::optional<int> right = edge_end(screen, row, column, top_edge);
    const std::optional<int> bottom = edge_end(screen, row, column, left_edge);
    if (!right || !bottom) {
        return std::nullopt;
    }
    // A corner at row 3, column 10, with its top edge ending at column 20 and its left edge at row
    // 6, gives {3, 6, 10, 20}.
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
