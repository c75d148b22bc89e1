/*
 * Checks the map from a byte to its CP437 glyph in two ways: chosen bytes against a table of
 * expected strings, then a sweep of all 256 bytes as code points.
 */
#include "touchpanel/channels/cp437.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tp {
namespace {

TEST(Cp437, KnownGlyphs) {
    struct Case {
        std::uint8_t byte;
        const char* glyph;
    };
    const Case cases[] = {
        {0, " "},         {1, "\u263A"},    {7, "\u2022"},    {13, "\u266A"},   {27, "\u2190"},
        {31, "\u25BC"},   {' ', " "},       {'A', "A"},       {'~', "~"},       {127, "\u2302"},
        {0x80, "\u00C7"}, {0x9B, "\u00A2"}, {0x9F, "\u0192"}, {0xB0, "\u2591"}, {0xC9, "\u2554"},
        {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE3, "\u03C0"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp437_glyph(c.byte), c.glyph) << "byte " << int(c.byte);
    }
}

TEST(Cp437, EveryByteHasItsOwnPrintableGlyph) {
    std::set<char32_t> seen;
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t point = cp437_code_point(static_cast<std::uint8_t>(byte));
        // U+0000-U+001F and U+007F-U+009F are control characters, which a terminal may act on
        // instead of drawing. U+00A0, the glyph of byte 0xFF, lies just past that range.
        EXPECT_FALSE(point < 0x20 || (point >= 0x7F && point < 0xA0)) << "byte " << byte;
        seen.insert(point);
        // Byte 127 is left out: its glyph is U+2302.
        if (byte >= 32 && byte < 127) {
            EXPECT_EQ(point, static_cast<char32_t>(byte));
        }
    }
    // Byte 0 and the blank share a glyph; every other byte has its own.
    EXPECT_EQ(seen.size(), 255U);
}

} // namespace
} // namespace tp
