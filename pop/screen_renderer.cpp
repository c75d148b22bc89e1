/*
 * Walks the screen row by row and appends cursor moves and glyphs to one string. Kept cells
 * produce no output; they only end the current run, so the next drawn cell gets a new cursor
 * position.
 */
#include "pop/screen_renderer.hpp"

#include "pop/glyph_width.hpp"
#include "pop/utf8.hpp"

#include <cstddef>

namespace pop {
namespace {

constexpr std::string_view save_cursor = "\0337";    // ESC 7, DECSC
constexpr std::string_view restore_cursor = "\0338"; // ESC 8, DECRC
constexpr std::string_view normal_attribute = "\x1b[0m";

void append_cursor_position(std::string& out, int row, int column) {
    out += "\x1b[";
    out += std::to_string(row);
    out += ';';
    out += std::to_string(column);
    out += 'H';
}

// In row 5, "ab" in columns 1 and 2, a kept cell and "c" in column 4 give ESC[5;1H a b ESC[5;4H c.
// One move per run is enough because each glyph advances the cursor by one column.
void append_row(std::string& out, const ScreenRow& row, int row_number) {
    bool in_run = false;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const Cell& cell = row[i];
        if (!cell.drawn) {
            in_run = false;
            continue;
        }
        if (!in_run) {
            append_cursor_position(out, row_number, static_cast<int>(i) + 1);
            in_run = true;
        }
        tp::append_utf8(out, screen_glyph(cell.glyph));
    }
}

} // namespace

std::string render(const Screen& screen) {
    std::string out;
    out += save_cursor;
    // Must follow the save, so that the final restore brings back the attributes that were set
    // before.
    out += normal_attribute;
    for (std::size_t r = 0; r < screen.rows.size(); ++r) {
        append_row(out, screen.rows[r], static_cast<int>(r) + 1);
    }
    out += restore_cursor;
    return out;
}

} // namespace pop
