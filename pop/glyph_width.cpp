#include "pop/glyph_width.hpp"

#include "pop/utf8.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace pop {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Sorted, disjoint. The gaps leave out controls (C0, DEL, C1), the soft
// hyphen, combining marks, unassigned code points and the characters that
// terminals draw two columns wide.
// clang-format off
constexpr auto single_cell_ranges = std::to_array<Range>({
    {0x0020, 0x007E},  // ASCII
    {0x00A0, 0x00AC},  // Latin-1 (soft hyphen left out)
    {0x00AE, 0x02FF},  // Latin-1, Latin Extended, IPA, spacing modifiers
    {0x0370, 0x0377},  // Greek
    {0x037A, 0x037F},
    {0x0384, 0x038A},
    {0x038C, 0x038C},
    {0x038E, 0x03A1},
    {0x03A3, 0x0482},  // Greek, Cyrillic
    {0x048A, 0x052F},  // Cyrillic (combining signs left out)
    {0x1E00, 0x1EFF},  // Latin Extended Additional
    {0x2010, 0x2027},  // dashes, quotes, bullets, ellipsis
    {0x2030, 0x205E},  // per mille, primes, more punctuation
    {0x2070, 0x2071},  // superscripts and subscripts
    {0x2074, 0x208E},
    {0x2090, 0x209C},
    {0x20A0, 0x20C0},  // currency signs
    {0x2100, 0x218B},  // letterlike symbols, number forms
    {0x2190, 0x2319},  // arrows, mathematical operators, technical signs
    {0x231C, 0x2328},
    {0x232B, 0x23E8},
    {0x2500, 0x25FC},  // box drawing, block elements, geometric shapes
    {0x25FF, 0x25FF},
    {0x2600, 0x2613},  // miscellaneous symbols (the wide ones left out)
    {0x2616, 0x2647},
    {0x2654, 0x267E},
    {0x2680, 0x2692},
    {0x2694, 0x269F},
    {0x26A2, 0x26A9},
    {0x26AC, 0x26BC},
    {0x26BF, 0x26C3},
    {0x26C6, 0x26CD},
    {0x26CF, 0x26D3},
    {0xFFFD, 0xFFFD},  // the replacement character itself
});
// clang-format on

} // namespace

bool is_single_cell(char32_t c) {
    // The first range whose end is not below c is the only one that can hold it.
    const auto* it = std::lower_bound(std::begin(single_cell_ranges), std::end(single_cell_ranges),
                                      c, [](const Range& r, char32_t v) { return r.last < v; });
    return it != std::end(single_cell_ranges) && it->first <= c;
}

char32_t screen_glyph(char32_t c) {
    return is_single_cell(c) ? c : replacement_character;
}

} // namespace pop
