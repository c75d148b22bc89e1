/*
 * Pins down the two directions of UTF-8 conversion. The table checks the code point, length and
 * validity that pop::decode_utf8 reports for the start of a byte string, with sound and broken
 * input; the second test checks the bytes tp::append_utf8 adds for a code point.
 */
#include "pop/utf8.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace {

struct DecodeCase {
    const char* what;
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.what;
}

class DecodeUtf8 : public testing::TestWithParam<DecodeCase> {};

// The length matters for broken input as well, because callers step forward by it: too long would
// swallow a good character, such as the A after a stray 0x80.
TEST_P(DecodeUtf8, DecodesTheFirstCharacterOrItsLongestBrokenPrefix) {
    const DecodeCase& c = GetParam();
    const pop::DecodedChar d = pop::decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.code_point) << c.what;
    EXPECT_EQ(d.length, c.length) << c.what;
    EXPECT_EQ(d.valid, c.valid) << c.what;
}

constexpr char32_t bad = pop::replacement_character;

// A broken sequence counts only as far as it could still have become a character. E2 94 lacks just
// its last byte, so its length is 2. E0 80, ED A0 and F4 90 are already impossible at the second
// byte, so only the lead byte counts. Literals are split before an A because it would be read as
// another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeUtf8,
    testing::Values(DecodeCase{"ASCII", "A", U'A', 1, true},
                    DecodeCase{"NUL is a character here", std::string(1, '\0'), 0, 1, true},
                    DecodeCase{"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
                    DecodeCase{"three bytes", "\xE2\x94\x8C", U'\u250C', 3, true},
                    DecodeCase{"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
                    DecodeCase{"highest scalar value", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
                    DecodeCase{"stray continuation byte",
                               "\x80"
                               "A",
                               bad, 1, false},
                    DecodeCase{"byte FF", "\xFF", bad, 1, false},
                    DecodeCase{"overlong two bytes", "\xC0\xAF", bad, 1, false},
                    DecodeCase{"overlong three bytes", "\xE0\x80\xAF", bad, 1, false},
                    DecodeCase{"overlong four bytes", "\xF0\x80\x80\xAF", bad, 1, false},
                    DecodeCase{"surrogate", "\xED\xA0\x80", bad, 1, false},
                    DecodeCase{"above U+10FFFF", "\xF4\x90\x80\x80", bad, 1, false},
                    DecodeCase{"lead byte F5", "\xF5\x80\x80\x80", bad, 1, false},
                    DecodeCase{"truncated at the end", "\xE2\x94", bad, 2, false},
                    DecodeCase{"cut by an ASCII byte",
                               "\xF0\x9F\x98"
                               "A",
                               bad, 3, false},
                    DecodeCase{"cut by a new lead byte", "\xE2\xC3\xA9", bad, 1, false}),
    tp::test::CaseName());

// Surrogates such as 0xD800 and values above 0x10FFFF have no UTF-8 form; both must come out as EF
// BF BD, the bytes of U+FFFD.
TEST(AppendUtf8, EncodesEveryLengthAndReplacesWhatIsNoScalarValue) {
    const struct {
        char32_t c;
        std::string expected;
    } cases[] = {{U'A', "A"},
                 {U'\u00E9', "\xC3\xA9"},
                 {U'\u2550', "\xE2\x95\x90"},
                 {U'\U0001F600', "\xF0\x9F\x98\x80"},
                 {0xD800, "\xEF\xBF\xBD"},
                 {0x110000, "\xEF\xBF\xBD"}};
    for (const auto& c : cases) {
        // A fresh string for each case, since the function appends to what is there.
        std::string out;
        tp::append_utf8(out, c.c);
        // The cast prints the code point as a number; C++20 does not allow a char32_t to be
        // written to a narrow stream.
        EXPECT_EQ(out, c.expected) << static_cast<unsigned>(c.c);
    }
}

} // namespace
