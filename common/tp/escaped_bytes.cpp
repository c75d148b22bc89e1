/*
 * Turns raw bytes into one line of printable text and back. Writing goes byte by byte through
 * append_escaped, which escaped wraps with a fresh string. Reading in unescaped copies plain runs
 * whole and hands what follows each backslash to unescape_one, whose length says where to resume.
 */
#include "tp/escaped_bytes.hpp"

namespace tp {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

void append_escaped(std::string& out, std::string_view bytes) {
    constexpr std::string_view hex_digits = "0123456789abcdef";
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xe9 would be negative and fail the range tests
        // below; as unsigned it gives the digits e and 9.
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

std::optional<UnescapedByte> unescape_one(std::string_view after) {
    if (after.empty()) {
        return std::nullopt;
    }
    switch (after.front()) {
    case '\\':
        return UnescapedByte{'\\', 1};
    case '"':
        return UnescapedByte{'"', 1};
    case 'r':
        return UnescapedByte{'\r', 1};
    case 'n':
        return UnescapedByte{'\n', 1};
    case 'x': {
        // The size checks come first, so a cut-off escape such as "x1" yields -1 and is refused,
        // not read past its end.
        const int high = after.size() > 1 ? hex_value(after[1]) : -1;
        const int low = after.size() > 2 ? hex_value(after[2]) : -1;
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "x1b" this is 1 * 16 + 11 = 27, and the length 3 counts the x and both digits.
        return UnescapedByte{static_cast<char>(high * 16 + low), 3};
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    while (!text.empty()) {
        const std::size_t backslash = text.find('\\');
        // With no backslash left, find gives npos and substr takes the whole remainder.
        bytes.append(text.substr(0, backslash));
        if (backslash == std::string_view::npos) {
            break;
        }
        const auto one = unescape_one(text.substr(backslash + 1));
        if (!one) {
            return std::nullopt;
        }
        bytes += one->byte;
        text.remove_prefix(backslash + 1 + one->length);
    }
    return bytes;
}

} // namespace tp
