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

#include <string>
#include <string_view>

namespace tp {

void append_escaped(std::string& out, std::string_view bytes);
std::string escaped(std::string_view bytes);

} // namespace tp
