#include "touchpanel/channels/linux/cursor_reply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tp {
namespace {

std::optional<CursorPosition> parse(const std::string& bytes) {
    CursorReplyParser parser;
    for (const char c : bytes) {
        if (const auto position = parser.feed(static_cast<std::uint8_t>(c))) {
            return position;
        }
    }
    return std::nullopt;
}

TEST(CursorReply, Table) {
    struct Case {
        const char* bytes;
        std::optional<CursorPosition> expected;
    };
    const Case cases[] = {
        {"\x1b[12;40R", CursorPosition{12, 40}},
        {"abc\x1b[1;1R", CursorPosition{1, 1}},    // keys typed before it
        {"\x1b[5\x1b[7;8R", CursorPosition{7, 8}}, // a broken start, then the answer
        {"\x1b[A\x1b[3;4R", CursorPosition{3, 4}}, // an arrow key first
        {"\x1b[;4R", std::nullopt},                // no row
        {"\x1b[3;R", std::nullopt},                // no column
        {"\x1b[3;4", std::nullopt},                // unfinished
        {"\x1b]3;4R", std::nullopt},               // not a CSI
        {"\x1b[99999999999;99999999999R", CursorPosition{9999, 9999}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.bytes), c.expected) << "for the bytes after ESC: " << (c.bytes + 1);
    }
}

} // namespace
} // namespace tp
