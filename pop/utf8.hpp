#pragma once
// UTF-8 decoding of screen files; the encoder is tp/utf8.hpp.
//
// Decoding never fails: a byte sequence that is not sound UTF-8 (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a value
// above U+10FFFF) decodes as one invalid unit covering its longest valid
// prefix, so one fault costs one replacement character and decoding goes on
// at the first byte that could start something new.

#include "tp/utf8.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace pop {

// What a faulty sequence decodes as: what the encoder writes for a value
// that is no character.
using tp::replacement_character;

struct DecodedChar {
    char32_t code_point; // replacement_character when !valid
    std::size_t length;  // bytes consumed, at least 1
    bool valid;
};

// Decodes the character that starts at bytes[pos]; pos must be < bytes.size().
DecodedChar decode_utf8(std::string_view bytes, std::size_t pos);

} // namespace pop
