/*
 * Turns bytes into escaped text through the shared escaped() and reads such text back. unescape()
 * walks the text once and gives up at the first bad escape, so a caller gets the whole result or
 * nothing.
 */
#include "byte_escape.hpp"

#include "tp/escaped_bytes.hpp"

namespace tp::harness {

namespace {

// The -1 keeps a character that is no hex digit apart from the digit 0.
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

std::string printable(std::string_view bytes) {
    return escaped(bytes);
}

std::optional<std::string> unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // A backslash at the very end has nothing to escape.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            bytes += '\\';
            break;
        case '"':
            bytes += '"';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 'x': {
            // A digit beyond the end counts as bad, so `\x4` at the end of the text is refused.
            const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            // `\x1b` gives 1 * 16 + 11 = 27; the loop's own step then passes the second digit.
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace tp::harness
