#include "errors.hpp"

#include <gtest/gtest.h>

namespace pointd {
namespace {

TEST(Printable, EscapesEveryByteATerminalCouldTakeAsAControl) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain text 123", "plain text 123"},
        {"\x1b[2J", "\\x1b[2J"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\there\r\n", "tab\\x09here\\x0d\\x0a"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"}, // an escape cannot be forged
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"}, // CSI as a UTF-8 C1 control
        {"\xc3\x9c"
         "ber caf\xc3\xa9",
         "\xc3\x9c"
         "ber caf\xc3\xa9"}, // letters stay
        {"\xc2", "\xc2"},    // a lone lead byte at the end
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(printable(text), shown) << shown;
    }
}

} // namespace
} // namespace pointd
