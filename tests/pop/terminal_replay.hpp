#pragma once
// A strict stand-in for the terminal, for checking pop's output as data.
//
// It accepts only what pop may send: ESC 7 first, ESC 8 last, SGR 0, absolute
// cursor positions inside 25 x 80, and sound UTF-8 single-cell glyphs, never
// one past column 80 (that would wrap, and on row 25 scroll). Anything else
// (a control byte, another escape sequence, a stray byte) is an error that
// names the offset. Glyphs are put into a grid that starts filled with a
// chosen character, so cells pop leaves alone can be told from blanks.

#include <array>
#include <string>
#include <string_view>

namespace pop_test {

using Grid = std::array<std::u32string, 25>;

struct Replay {
    bool ok = false;
    std::string error;
    Grid grid;
};

Replay replay(std::string_view output, char32_t fill = U'.');

// Row r (1-based) of the grid as UTF-8, for readable failure messages.
std::string row_utf8(const Grid& grid, int r);

// UTF-8 text as code points, each broken sequence one replacement
// character, and back.
std::u32string decoded(std::string_view utf8);
std::string encoded(std::u32string_view text);

} // namespace pop_test
