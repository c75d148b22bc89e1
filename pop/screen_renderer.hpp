#pragma once
// Turning a screen model into the bytes that draw it on an ECMA-48 terminal.
//
// The output saves the cursor (ESC 7), selects the normal attribute (SGR 0),
// writes each run of drawn cells after an absolute cursor position (CUP) and
// ends by restoring the cursor and its attributes (ESC 8). It holds no line
// feed, carriage return or other control character, so it never scrolls and
// leaves the scroll region, the modes and the cursor as it found them. A cell
// written in column 80 only arms the terminal's pending wrap, which the next
// CUP or the final ESC 8 cancels, so even row 25, column 80 is safe.
//
// Rendering is pure and cannot fail. Every glyph is checked once more here: a
// model cell holding anything but a single-cell character is written as the
// replacement character, so no control byte reaches the terminal from a model
// built by any means.

#include "pop/screen.hpp"

#include <string>

namespace pop {

std::string render(const Screen& screen);

} // namespace pop
