#pragma once
// The console as data: 25 rows of 80 cells and a cursor, with the printing
// rules of the terminal's text screen.
//
// Rows 1 to 24 form the scrolling area; row 25 never scrolls. The cursor's
// column may stand at 81 after a character was written in column 80 (a
// pending wrap). Each cell holds the byte whose glyph it shows, or `unknown`
// when something outside the terminal (the pop-up utility) may have drawn
// there; the renderer then writes the cell whatever its new value is.
//
// The model makes no I/O. Bells are counted and scrolls recorded so that the
// renderer can use the terminal's own scrolling. `move_cursor` with a row or
// column out of range throws Fault 5 and leaves the cursor where it was.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tp {

enum class LineEnd { none, end };

// N cells of one value, made at compile time so that a screen or a row of
// them is copied in one go: a fill walks the cells one at a time in a build
// that checks each step.
template <std::size_t N> constexpr std::array<std::uint16_t, N> cells_of(std::uint16_t value) {
    std::array<std::uint16_t, N> cells{};
    for (std::uint16_t& cell : cells) {
        cell = value;
    }
    return cells;
}

struct CursorPosition {
    int row = 1;
    int column = 1;
    bool operator==(const CursorPosition&) const = default;
};

class ConsoleModel {
  public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;
    static constexpr int scroll_rows = 24;
    static constexpr std::uint16_t unknown = 0x100;
    static constexpr std::uint16_t blank = ' ';

    ConsoleModel();

    // Same cells, cursor, and effects not yet taken.
    bool operator==(const ConsoleModel&) const = default;

    void clear_screen();
    void move_cursor(int row, int column);
    void print_text(std::string_view text, LineEnd line_end);
    void print_number(std::int32_t value, LineEnd line_end);
    void end_of_line();
    // Sounds the bell without printing anything: the cursor stays, even at a
    // pending wrap.
    void ring_bell() { ++m_bells; }

    // Takes over a cursor position found on the real screen (after a command);
    // a position off the grid is clamped onto it.
    void set_cursor(CursorPosition position);
    // Marks every cell as possibly drawn by someone else.
    void forget_contents();

    CursorPosition cursor() const { return m_cursor; }
    std::uint16_t cell(int row, int column) const { return m_cells[index(row, column)]; }
    void set_cell(int row, int column, std::uint16_t value) {
        m_cells[index(row, column)] = value;
        m_changed_rows |= row_bit(row);
    }
    // The cells of one row, columns 1 to 80.
    std::span<const std::uint16_t, columns> row_cells(int row) const {
        return std::span<const std::uint16_t, columns>(&m_cells[index(row, 1)], columns);
    }
    // The row's text with unknown cells shown as '?' (for tests and diagnostics).
    std::string row_text(int row) const;
    // The same for a row's cells kept elsewhere.
    static std::string text_of(std::span<const std::uint16_t, columns> cells);

    // Effects the renderer consumes: bells rung and scrolls of rows 1-24 since
    // the last take.
    int take_bells();
    // Bells rung and not yet taken.
    int bells_pending() const { return m_bells; }
    int take_scrolls();
    // The rows whose cells may have changed since the last take, bit row - 1
    // for each, as against the rows then moved by the scrolls since (a row a
    // scroll moves takes its mark along; the new bottom row is marked). Taken
    // together with the scrolls, so that what was drawn is moved the same way.
    std::uint32_t take_changed_rows();
    static constexpr std::uint32_t all_rows = (std::uint32_t{1} << rows) - 1;

  private:
    // Rows 1 to 24 are a ring starting at m_top, so that a scroll moves no
    // cell; row 25 stands after them.
    std::size_t index(int row, int column) const {
        const int stored = row > scroll_rows ? row - 1 : (row - 1 + m_top) % scroll_rows;
        return static_cast<std::size_t>(stored * columns + (column - 1));
    }
    static std::uint32_t row_bit(int row) { return std::uint32_t{1} << (row - 1); }
    void put_glyph(std::uint8_t byte);
    void put_control(std::uint8_t byte);
    void scroll_up();

    std::array<std::uint16_t, rows * columns> m_cells{};
    CursorPosition m_cursor;
    int m_top = 0;
    std::uint32_t m_changed_rows = all_rows;
    int m_bells = 0;
    int m_scrolls = 0;
};

} // namespace tp
