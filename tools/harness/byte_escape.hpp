#pragma once
// Bytes as text and back, in the one escape form the conversation trace,
// the demo's log and the sim's scripts and reports share: printable ASCII
// (32-126) as it is except the backslash, written `\\`; CR `\r`; LF `\n`;
// every other byte `\xNN` with two lower-case hex digits. So nothing a port
// delivers can act on the terminal that shows it.
//
// `printable` is the terminal's own escaping (escaped_bytes.hpp), so the sim
// reads what the terminal's trace writes. `unescape` reads that form back
// (hex digits of either case) and also takes `\"` for a double quote, which
// scripts need inside their quoted texts; it returns nothing for a backslash
// that starts no escape.

#include <optional>
#include <string>
#include <string_view>

namespace tp::harness {

std::string printable(std::string_view bytes);
std::optional<std::string> unescape(std::string_view text);

} // namespace tp::harness
