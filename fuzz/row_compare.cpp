#include "fuzz/row_compare.hpp"

#include <cstring>

namespace tp::fuzz {

bool same_cells(const std::uint16_t* a, const std::uint16_t* b) {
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

std::size_t first_disagreement(const std::uint16_t* model, const char32_t* shown,
                               const char32_t* glyph_of, std::uint16_t unknown) {
    for (std::size_t at = 0; at < row_length; ++at) {
        const std::uint16_t wanted = model[at];
        if (wanted != unknown && (wanted > 0xFF || shown[at] != glyph_of[wanted])) {
            return at;
        }
    }
    return row_length;
}

} // namespace tp::fuzz
