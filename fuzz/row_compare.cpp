#include "fuzz/row_compare.hpp"

#include <cstring>

namespace tp::fuzz {

namespace {

// Whether two rows of model cells are alike, compared eight bytes at a time
// without memcmp (which libFuzzer's hook makes many times dearer and fills
// with cells); inlined into the loop over a screen's rows.
[[gnu::always_inline]] inline bool alike(const std::uint16_t* a, const std::uint16_t* b) {
    constexpr std::size_t per_word = sizeof(std::uint64_t) / sizeof(std::uint16_t);
    static_assert(row_length % per_word == 0);
    std::uint64_t differ = 0;
    for (std::size_t at = 0; at < row_length; at += per_word) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + at, sizeof x);
        std::memcpy(&y, b + at, sizeof y);
        differ |= x ^ y;
    }
    return differ == 0;
}

} // namespace

std::uint32_t rows_to_compare(const std::uint16_t* const* model, const std::uint16_t* seen,
                              const int* slots, int rows, std::uint32_t changed) {
    std::uint32_t compare = 0;
    for (int row = 1; row <= rows; ++row) {
        const std::uint32_t bit = std::uint32_t{1} << row;
        if ((changed & bit) != 0 ||
            !alike(model[row - 1], seen + static_cast<std::size_t>(slots[row - 1]) * row_length)) {
            compare |= bit;
        }
    }
    return compare;
}

std::size_t first_disagreement(const std::uint16_t* model, const char32_t* shown,
                               const char32_t* glyph_of, std::uint16_t unknown) {
    // Printable ASCII and unknown cells, all agreeing: one pass without
    // branches, which the compiler makes wide.
    unsigned plain = 1;
    for (std::size_t at = 0; at < row_length; ++at) {
        const std::uint32_t wanted = model[at];
        const std::uint32_t glyph = shown[at];
        plain &= static_cast<unsigned>(wanted == unknown) |
                 (static_cast<unsigned>(wanted - 0x20U < 0x5FU) &
                  static_cast<unsigned>(glyph == wanted));
    }
    if (plain != 0) {
        return row_length;
    }
    for (std::size_t at = 0; at < row_length; ++at) {
        const std::uint16_t wanted = model[at];
        if (wanted != unknown && (wanted > 0xFF || shown[at] != glyph_of[wanted])) {
            return at;
        }
    }
    return row_length;
}

} // namespace tp::fuzz
