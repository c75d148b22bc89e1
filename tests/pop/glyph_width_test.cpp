#include "pop/glyph_width.hpp"

#include "pop/utf8.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>

namespace {

// Every character pop lets onto the screen must be one column wide to the
// C library's own width table too (which terminals follow), so the grid
// holds on a real terminal.
TEST(GlyphWidth, EveryAcceptedCharacterIsOneColumnWideInAUtf8Locale) {
    const char* saved = std::setlocale(LC_CTYPE, nullptr);
    const std::string previous = saved != nullptr ? saved : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    int accepted = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!pop::is_single_cell(c)) {
            continue;
        }
        ++accepted;
        ASSERT_EQ(::wcwidth(static_cast<wchar_t>(c)), 1)
            << std::hex << "U+" << static_cast<unsigned>(c);
    }
    std::setlocale(LC_CTYPE, previous.c_str());
    EXPECT_GT(accepted, 2000);
}

TEST(GlyphWidth, RefusesControlsMarksAndWideCharacters) {
    const char32_t refused[] = {
        0x00,   0x07,   0x09,     0x0A,     0x0D,   0x1B,    0x7F, 0x80, 0x9B, 0x9F, // C0, DEL, C1
        0xAD,                                                                        // soft hyphen
        0x0301, 0x0489,                                      // combining marks
        0x200B, 0x200D, 0x202E,   0x2028,   0xFEFF,          // zero width, bidi, separators
        0x231A, 0x2329, 0x23E9,   0x25FD,   0x2614, 0x2648,  // wide symbols
        0x1100, 0x3042, 0x4E00,   0xAC00,   0xFF21, 0x1F600, // East Asian wide, emoji
        0xE000, 0xFFFF, 0x10FFFF, 0x110000,                  // private use, non-characters
    };
    for (char32_t c : refused) {
        EXPECT_FALSE(pop::is_single_cell(c)) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(pop::screen_glyph(c), pop::replacement_character);
    }
}

TEST(GlyphWidth, KeepsTextAndThePcCharacterSet) {
    const std::u32string kept =
        U" ~AZaz09\u00E9\u00C4\u00DF\u0152\u03A9\u0416\u20AC\u2192\u2260"
        U"\u2500\u2502\u250C\u2550\u2551\u2554\u2588\u2591\u25A0\u263A\u2665\u266B\u2302\uFFFD";
    for (char32_t c : kept) {
        EXPECT_TRUE(pop::is_single_cell(c)) << std::hex << static_cast<unsigned>(c);
        EXPECT_EQ(pop::screen_glyph(c), c);
    }
}

} // namespace
