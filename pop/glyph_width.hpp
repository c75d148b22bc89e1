#pragma once
// Which characters pop lets onto the screen.
//
// The screen is a grid of 80 columns, so pop draws only characters that every
// UTF-8 terminal shows exactly one column wide: printable ASCII, the Latin,
// Greek and Cyrillic letters, punctuation, currency signs, arrows,
// mathematical and technical signs, box drawing, block elements, geometric
// shapes and the symbols of the PC character set. The answer does not depend
// on the locale. Controls, combining marks, zero-width and format characters,
// East Asian wide characters, emoji and everything not listed are refused;
// the caller draws the replacement character in their place.

namespace pop {

bool is_single_cell(char32_t c);

// c when it is a single-cell character, else the replacement character.
char32_t screen_glyph(char32_t c);

} // namespace pop
