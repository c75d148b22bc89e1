#include "tp/escaped_bytes.hpp"

#include <gtest/gtest.h>

#include <optional>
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

// Whatever the encoder writes reads back to the same bytes: every byte
// value on its own and among others.
TEST(EscapedBytes, ReadBackGivesTheBytesAgain) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(unescaped(escaped(one)), one) << byte;
        every += one;
    }
    for (const std::string& bytes : {every, std::string("\\x41\\\\r\"\r\n"), std::string()}) {
        EXPECT_EQ(unescaped(escaped(bytes)), bytes) << escaped(bytes);
    }
}

struct ReadBackCase {
    const char* text;
    std::optional<std::string> bytes;
};

// What reading takes beyond the encoder's own lower-case output, and what
// it refuses: a backslash that starts no escape gives nothing, never a
// guess.
TEST(EscapedBytes, ReadBackTakesTheFormAndRefusesTheRest) {
    const ReadBackCase cases[] = {
        {"plain", "plain"},
        {"\\x1B\\x1b\\xFf", "\x1b\x1b\xff"},
        {"say \\\"hi\\\"", "say \"hi\""},
        {"\\\\x41", "\\x41"},
        {"\\x00end", std::string("\0end", 4)},
        {"a\\r\\nb", "a\r\nb"},
        {"ends with \\", std::nullopt},
        {"\\x4", std::nullopt},
        {"\\x4g", std::nullopt},
        {"\\xg4", std::nullopt},
        {"\\t", std::nullopt},
        {"\\q", std::nullopt},
        {"ok \\x41 then \\", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) {
        EXPECT_EQ(unescaped(text), bytes) << text;
    }
}

// One escape at a time, as a reader of quoted texts takes them: the byte
// and how much of the text the escape used, the rest left to the reader.
TEST(EscapedBytes, OneEscapeSaysHowMuchItTook) {
    const auto hex = unescape_one("x41\"rest");
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->byte, 'A');
    EXPECT_EQ(hex->length, 3U);
    const auto quote = unescape_one("\"\"");
    ASSERT_TRUE(quote);
    EXPECT_EQ(quote->byte, '"');
    EXPECT_EQ(quote->length, 1U);
    EXPECT_FALSE(unescape_one(""));
    EXPECT_FALSE(unescape_one("x4\""));
}

} // namespace
} // namespace tp
