#pragma once
// utf8: the one UTF-8 encoder of the programs and tools.
//
// A value that is no Unicode scalar value (a surrogate, or above U+10FFFF) is
// encoded as the replacement character U+FFFD, so the output is always sound
// UTF-8.

#include <array>
#include <cstddef>
#include <string>

namespace tp {

inline constexpr char32_t replacement_character = U'\uFFFD';

// The encoded form of one character: up to 4 bytes.
struct Utf8Bytes {
    std::array<char, 4> bytes{};
    std::size_t size = 0;
};

constexpr Utf8Bytes encode_utf8(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        c = replacement_character;
    }
    Utf8Bytes out;
    const auto put = [&out](char32_t byte) { out.bytes[out.size++] = static_cast<char>(byte); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
    return out;
}

inline void append_utf8(std::string& out, char32_t c) {
    const Utf8Bytes encoded = encode_utf8(c);
    out.append(encoded.bytes.data(), encoded.size);
}

} // namespace tp
