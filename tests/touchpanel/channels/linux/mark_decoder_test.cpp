/*
 * Feeds MarkDecoder raw reads in which byte 255 starts a mark: 255 255 is one data byte 255, and
 * 255 0 X is byte X with an error. Each table row runs its reads through one decoder, which must
 * remember a mark split between them. Decoded bytes are appended to one list and compared at the
 * end.
 */
#include "touchpanel/channels/linux/mark_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tp {
namespace {

using Bytes = std::vector<ReceivedByte>;

Bytes decode_all(std::initializer_list<std::string> reads) {
    MarkDecoder decoder;
    Bytes out;
    for (const std::string& raw : reads) {
        decoder.decode(raw, out);
    }
    return out;
}

TEST(MarkDecoder, Table) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::initializer_list<std::string> reads;
        Bytes expected;
    };
    // The s suffix keeps zero bytes that would end a plain literal, and "\xff" "B" is split
    // because B would count as a hex digit.
    const Case cases[] = {
        {"plain bytes pass", {"AB\r"s}, {{'A', false}, {'B', false}, {'\r', false}}},
        {"a doubled 255 is one data byte", {"\xff\xff"s}, {{0xFF, false}}},
        {"a framing error marks its byte", {"A\xff\x00Z"s}, {{'A', false}, {'Z', true}}},
        {"a break is byte 0 with the error", {"\xff\x00\x00"s}, {{0, true}}},
        {"a mark split between reads", {"\xff"s, "\x00"s, "Q"s}, {{'Q', true}}},
        // clang-format off
        {"a doubled 255 split between reads", {"A\xff"s, "\xff" "B"s}, {{'A', false}, {0xFF, false}, {'B', false}}},
        {"255 then anything else stays plain", {"\xff" "C"s}, {{0xFF, false}, {'C', false}}},
        // clang-format on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_all(c.reads), c.expected) << c.name;
    }
}

// Without the reset the held 255 would come out before the 'A', as in the table's last row.
TEST(MarkDecoder, ResetDropsAHalfMark) {
    MarkDecoder decoder;
    Bytes out;
    decoder.decode("\xff", out);
    decoder.reset();
    decoder.decode("A", out);
    EXPECT_EQ(out, (Bytes{{'A', false}}));
}

} // namespace
} // namespace tp
