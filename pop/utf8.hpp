#pragma once
// UTF-8 decoding and encoding for screen files and terminal output.
//
// Decoding never fails: a byte sequence that is not sound UTF-8 (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a value
// above U+10FFFF) decodes as one invalid unit covering its longest valid
// prefix, so one fault costs one replacement character and decoding goes on
// at the first byte that could start something new.

#include <cstddef>
#include <string>
#include <string_view>

namespace pop {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct DecodedChar {
    char32_t code_point; // replacement_character when !valid
    std::size_t length;  // bytes consumed, at least 1
    bool valid;
};

// Decodes the character that starts at bytes[pos]; pos must be < bytes.size().
DecodedChar decode_utf8(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 form of c; a value that is no Unicode scalar value is
// appended as the replacement character.
void append_utf8(std::string& out, char32_t c);

} // namespace pop
