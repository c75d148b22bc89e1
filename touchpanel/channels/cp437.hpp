#pragma once
// The glyphs of the IBM PC code page 437, as the console shows them.
//
// Every one of the 256 byte values has a glyph: the printable ASCII range
// 32-126 stands for itself, and the rest (0-31, 127, 128-255) are the
// smileys, arrows, accented letters, box drawing and Greek letters of the PC
// character set. Each glyph comes as its UTF-8 encoding, so a byte that
// arrived from outside can be shown but never reaches the terminal raw: no
// entry is a control character, an escape or a C1 code. Pure; cannot fail.

#include <cstdint>
#include <string>
#include <string_view>

namespace tp {

// The Unicode code point of the glyph for `byte`.
char32_t cp437_code_point(std::uint8_t byte);
// The glyph for `byte`, UTF-8 encoded (1 to 3 bytes).
std::string_view cp437_glyph(std::uint8_t byte);
// Appends the glyph for `byte` to `out`; printable ASCII without a lookup.
inline void append_cp437_glyph(std::string& out, std::uint8_t byte) {
    if (byte >= 0x20 && byte < 0x7F) {
        out.push_back(static_cast<char>(byte));
    } else {
        out += cp437_glyph(byte);
    }
}

} // namespace tp
