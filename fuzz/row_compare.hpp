#pragma once
// The screen reader's inner loops over one row of 80 cells, in a file of
// their own that the fuzz builds compile without sanitizers or coverage:
// they are the checker's arithmetic, not the terminal's, and with a check on
// every step they would cost more than the code they check. They include no
// header of the project, so no inline function of its code is ever built
// here without its checks.

#include <cstddef>
#include <cstdint>

namespace tp::fuzz {

inline constexpr std::size_t row_length = 80;

// The rows of a screen of `rows` rows whose model cells must be compared
// with what is shown: those in `changed` (bit r for row r, from 1), and
// every other row whose cells (row r at `model[r - 1]`) differ from the look
// kept of it (at `seen + slots[r - 1] * row_length`).
std::uint32_t rows_to_compare(const std::uint16_t* const* model, const std::uint16_t* seen,
                              const int* slots, int rows, std::uint32_t changed);

// The first column (0 to 79) where the shown row disagrees with the model's
// row: a cell the model knows (not `unknown`) that is above 0xFF or whose
// glyph, `glyph_of[cell]`, is not the one shown; `row_length` when none.
// `glyph_of` must give printable ASCII (0x20 to 0x7E) as itself: a row of
// such cells and unknown ones is found to agree without looking it up.
std::size_t first_disagreement(const std::uint16_t* model, const char32_t* shown,
                               const char32_t* glyph_of, std::uint16_t unknown);

} // namespace tp::fuzz
