#include "tp/escaped_bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tp {
namespace {

// Every program quotes outside bytes through this one rule, so every byte
// value has one form, and what comes out is printable ASCII on one line.
TEST(EscapedBytes, EveryKindOfByteHasItsForm) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) {
        every += static_cast<char>(byte);
    }
    for (const char c : escaped(every)) {
        EXPECT_TRUE(c >= 0x20 && c <= 0x7e) << static_cast<int>(c);
    }
    const std::pair<std::string, std::string> cases[] = {
        {"plain text 123", "plain text 123"},
        {std::string("a\\b\r\n\x00\x1f \x7e\x7f\x80\xff", 12),
         "a\\\\b\\r\\n\\x00\\x1f ~\\x7f\\x80\\xff"},
        {"\t\x1b[2J", "\\x09\\x1b[2J"},
        {"\x9b"
         "2J",
         "\\x9b2J"}, // a lone CSI, as an 8-bit terminal takes it
        {"\xc2\x9b"
         "31m",
         "\\xc2\\x9b31m"}, // CSI in its UTF-8 form
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {"\\x41", "\\\\x41"}, // an escape cannot be forged
    };
    for (const auto& [bytes, shown] : cases) {
        EXPECT_EQ(escaped(bytes), shown) << shown;
    }
}

} // namespace
} // namespace tp
