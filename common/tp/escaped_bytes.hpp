#pragma once
// Bytes written so that a person can read them and nothing reaches a
// terminal or a journal raw: the form of the terminal's conversation trace
// and of every path, name or value from outside that any of the programs
// (touchpanel, pointd, drvsetup, the tools) quotes in a message.
//
// Printable ASCII (0x20 to 0x7E) stays as it is, except the backslash, which
// becomes "\\"; a carriage return is "\r", a line feed "\n", and every other
// byte "\xNN" with two lower-case hexadecimal digits. So the result is one
// line of printable ASCII, and the bytes can be read back exactly.
//
// `unescaped` reads the form back, with hexadecimal digits of either case,
// and takes `\"` as well for a double quote, which a text quoted in a
// script or a file needs; it gives nothing when a backslash starts no escape
// of these. `unescape_one` is the same rule for one escape, for a reader
// that meets escapes while it looks for the end of a quoted text: `after`
// holds what follows the backslash, and the answer is the byte and how many
// characters of `after` the escape took.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

void append_escaped(std::string& out, std::string_view bytes);
std::string escaped(std::string_view bytes);

struct UnescapedByte {
    char byte;
    std::size_t length;
};

std::optional<UnescapedByte> unescape_one(std::string_view after);
std::optional<std::string> unescaped(std::string_view text);

} // namespace tp
