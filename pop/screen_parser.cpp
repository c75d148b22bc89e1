/*
 * Splits the file's bytes into lines and decodes each into one row of cells, one decoded unit per
 * column. parse_screen pairs line and row by index and stops at whichever runs out first, so rows
 * without a line keep their default cells.
 */
#include "pop/screen_parser.hpp"

#include "pop/glyph_width.hpp"
#include "pop/utf8.hpp"

#include <cstddef>

namespace pop {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// "ab~" draws two cells and keeps the other 78; "ab" draws 80, the last 78 blank. Only the last
// unit read decides the rest.
ScreenRow parse_row(std::string_view line) {
    ScreenRow row{};
    std::size_t pos = 0;
    int column = 0;
    bool ends_transparent = false;
    while (pos < line.size() && column < screen_columns) {
        const DecodedChar decoded = decode_utf8(line, pos);
        pos += decoded.length;
        const bool mark = decoded.valid && decoded.code_point == transparent_mark;
        row[static_cast<std::size_t>(column)] =
            mark ? Cell::keep() : Cell::draw(screen_glyph(decoded.code_point));
        ends_transparent = mark;
        ++column;
    }
    const Cell rest = ends_transparent ? Cell::keep() : Cell::draw(U' ');
    for (; column < screen_columns; ++column) {
        row[static_cast<std::size_t>(column)] = rest;
    }
    return row;
}

} // namespace

// The views point into the caller's buffer, which must outlive them. "a\n" is one line, not two.
std::vector<std::string_view> screen_lines(std::string_view bytes) {
    if (bytes.starts_with(byte_order_mark)) {
        bytes.remove_prefix(byte_order_mark.size());
    }
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and the loop would never finish.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

Screen parse_screen(std::string_view bytes) {
    const std::vector<std::string_view> lines = screen_lines(bytes);
    Screen screen;
    for (std::size_t row = 0; row < lines.size() && row < screen.rows.size(); ++row) {
        screen.rows[row] = parse_row(lines[row]);
    }
    return screen;
}

} // namespace pop
