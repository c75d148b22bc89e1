#include "tp/escaped_bytes.hpp"

namespace tp {

void append_escaped(std::string& out, std::string_view bytes) {
    constexpr std::string_view hex_digits = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7e) {
            out += c;
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\n') {
            out += "\\n";
        } else {
            out += "\\x";
            out += hex_digits[byte >> 4U];
            out += hex_digits[byte & 0x0fU];
        }
    }
}

std::string escaped(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    append_escaped(out, bytes);
    return out;
}

} // namespace tp
