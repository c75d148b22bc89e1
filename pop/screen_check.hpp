#pragma once
// Checking a screen file before an operator meets it: what pop would draw
// otherwise than the file's author meant, and what would get in the
// terminal's way.
//
// The findings, each at the line and column of the file where it shows:
//   - a character pop shows as the replacement character (broken UTF-8, a
//     control, a character that is not one column wide);
//   - text on lines past 25 or in columns past 80, which pop ignores;
//   - drawing over the rows the terminal prints on itself: row 1 (the relayed
//     messages and touch reports) on every screen, rows 23 and 24 (the
//     prompt) on the prompt screen, the rows above the acknowledge button
//     (the host's text) on the text screen;
//   - on the prompt and text screens, a touch key whose box does not fill
//     its zone's cells exactly, and a box drawn where no key's zone is.
// Blank cells may be drawn on the prompt's and the host text's rows (they
// clear them); on row 1 every drawn cell, a blank too, erases the message
// shown there. Checking is pure and cannot fail; an empty result is a clean
// screen.

#include "pop/key_zones.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pop {

enum class FindingKind {
    replacement_character,
    past_last_row,
    past_last_column,
    terminal_row,
    key_misfit,
    key_missing,
    key_without_zone,
};

struct Finding {
    int line;
    int column; // 0: the line as a whole
    FindingKind kind;
    std::string message;
};

// The findings in the order of their line and column.
std::vector<Finding> check_screen(std::string_view bytes, ScreenRole role);

} // namespace pop
