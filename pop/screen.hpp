#pragma once
// The screen model: what one screen file asks pop to do with each of the 25
// rows of 80 cells of the terminal.
//
// A cell is either left as it is (the screen is transparent there and pop
// writes nothing to it) or drawn with one glyph, a Unicode character that the
// terminal shows one column wide, in the normal attribute. The model makes no
// I/O and cannot fail; the parser builds it from a file's bytes and the
// renderer turns it into terminal output.

#include <array>

namespace pop {

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;

struct Cell {
    bool drawn = false;    // false: the cell is left as the terminal shows it
    char32_t glyph = U' '; // the glyph written when the cell is drawn

    static constexpr Cell keep() { return Cell{}; }
    static constexpr Cell draw(char32_t c) { return Cell{true, c}; }
    bool operator==(const Cell&) const = default;
};

using ScreenRow = std::array<Cell, screen_columns>;

// rows[0] is screen row 1, rows[0][0] column 1 of it. A default Screen leaves
// every cell as it is.
struct Screen {
    std::array<ScreenRow, screen_rows> rows{};
    bool operator==(const Screen&) const = default;
};

} // namespace pop
