/*
 * Escapes text byte by byte for quoting in messages.
 */
#include "errors.hpp"

namespace pointd {
namespace {

void append_escaped(std::string& out, unsigned char byte) {
    constexpr std::string_view digits = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0f];
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would otherwise be negative and count as
        // control bytes.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            append_escaped(out, byte);
        } else if (byte == '\\') {
            // Doubling the backslash keeps a literal \x1b in the text distinct from an escaped
            // byte 0x1b.
            out += "\\\\";
        } else if (byte == 0xc2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: a terminal may take these as CSI and the like.
            append_escaped(out, byte);
            // Advancing `i` here keeps the loop from handling the second byte again.
            append_escaped(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace pointd
