#pragma once
// Reading a screen file into the screen model.
//
// A screen file is UTF-8 text. Line n (lines end at LF; a CR before the LF is
// dropped) describes screen row n, its n-th character column n:
//   - `~` leaves its cell as the terminal shows it (transparent);
//   - any other character is drawn in its cell;
//   - when a line ends in `~`, the rest of its row is left as it is too;
//     otherwise the rest of the row is drawn blank (so an empty line blanks
//     the row);
//   - rows after the file's last line are left as they are.
// A UTF-8 byte order mark at the very start is skipped. Lines after line 25
// and characters after column 80 are ignored.
//
// Parsing never fails. Whatever a file holds is drawn as far as it is sound
// and clipped to the screen: each byte sequence that is not sound UTF-8 and
// each character that is not a single-cell glyph (controls such as NUL, tab,
// ESC or a lone CR; combining marks; wide characters) takes one cell and shows
// the replacement character, so the 80-column grid holds. The work is linear
// in the input; the caller bounds how much it reads.

#include "pop/screen.hpp"

#include <string_view>
#include <vector>

namespace pop {

inline constexpr char32_t transparent_mark = U'~';

Screen parse_screen(std::string_view bytes);

// The file's lines as the parser reads them: the byte order mark skipped,
// each line without its LF and without a CR before that LF. Every line, also
// those past row 25.
std::vector<std::string_view> screen_lines(std::string_view bytes);

} // namespace pop
