/*
 * Replays the renderer's bytes on a small model of a terminal, so that a fuzz target can hold the
 * result against the console model. feed picks a handler by the first byte; sequence, line_feed
 * and glyph update the shared cells, cursor, pending wrap and scroll region, or return a
 * description of the violation. State carries over from one feed to the next, but a sequence or
 * glyph split between two calls counts as a violation. After construction or forget, the bytes
 * must set the scroll region before a line feed and the cursor before a glyph; setting the region
 * does both.
 */
#include "rendered_screen.hpp"

#include "cp437.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <bitset>
#include <cstdio>

namespace tp::fuzz {

namespace {

constexpr char escape = '\x1b';
// Counts the ESC and the final byte too, so a long run of digits cannot pull the scan through the
// rest of the input.
constexpr std::size_t longest_sequence = 16;

// Which code points of the basic plane are glyphs; built once, and checked on
// the way: no glyph may be a control or C1 code.
const std::bitset<0x10000>& glyphs() {
    static const std::bitset<0x10000> table = [] {
        std::bitset<0x10000> code_points;
        for (int value = 0; value < 256; ++value) {
            const char32_t cp = cp437_code_point(static_cast<std::uint8_t>(value));
            check(cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0) && cp < 0x10000,
                  "a code page 437 glyph is a control code");
            code_points.set(cp);
        }
        return code_points;
    }();
    return table;
}

std::string code_point_name(char32_t cp) {
    if (cp == 0xFFFFFFFF) {
        return "an unknown cell";
    }
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

// Shows up to 28 bytes starting 12 before the offset: 20 gives bytes 8 to 35, and an offset under
// 12 starts at 0.
std::string where(std::string_view bytes, std::size_t at) {
    const std::size_t from = at < 12 ? 0 : at - 12;
    return "at offset " + std::to_string(at) + " of " + std::to_string(bytes.size()) + ": ..." +
           printable(bytes.substr(from, 28)) + "...";
}

// A decimal number without leading zeros, within [low, high].
std::optional<int> number(std::string_view text, int low, int high) {
    // Three digits at most keep the value far from overflow; "08" fails here, while "0" passes and
    // is left to the range test.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

} // namespace

RenderedScreen::RenderedScreen() {
    // Builds the table now, so a code page mapping that yields a control code fails before any
    // input is read.
    glyphs();
    forget();
}

// The bell count survives, as it runs over the object's whole life; the old row and column stay
// too, but count for nothing until m_cursor_known is set again.
void RenderedScreen::forget() {
    m_cells.fill(unknown);
    m_cursor_known = false;
    m_pending_wrap = false;
    m_top = 0;
    m_bottom = 0;
}

std::optional<std::string> RenderedScreen::feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t start = at;
        std::optional<std::string> violation;
        switch (bytes[at]) {
        case escape:
            violation = sequence(bytes, at);
            break;
        case '\n':
            violation = line_feed();
            ++at;
            break;
        case '\r':
            m_column = 1;
            m_pending_wrap = false;
            ++at;
            break;
        case '\a':
            ++m_bells;
            ++at;
            break;
        default:
            violation = glyph(bytes, at);
            break;
        }
        if (violation) {
            return *violation + " " + where(bytes, start);
        }
    }
    return std::nullopt;
}

std::optional<std::string> RenderedScreen::sequence(std::string_view bytes, std::size_t& at) {
    // ESC [ parameters final; the parameters are digits, ';' and '?'.
    if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
        return "an ESC that opens no control sequence";
    }
    std::size_t end = at + 2;
    while (end < bytes.size() && end - at < longest_sequence &&
           ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';' || bytes[end] == '?')) {
        ++end;
    }
    if (end >= bytes.size() || end - at >= longest_sequence) {
        return "an unterminated control sequence";
    }
    const std::string_view parameters = bytes.substr(at + 2, end - at - 2);
    const char final_byte = bytes[end];
    at = end + 1;
    if (final_byte == 'm' && parameters == "0") {
        return std::nullopt;
    }
    if (final_byte == 'h' && parameters == "?25") {
        return std::nullopt;
    }
    if (final_byte == 'r' && (parameters == "1;24" || parameters.empty())) {
        // Setting the scroll region homes the cursor.
        m_top = 1;
        m_bottom = parameters.empty() ? rows : 24;
        m_cursor_known = true;
        m_row = 1;
        m_column = 1;
        m_pending_wrap = false;
        return std::nullopt;
    }
    if (final_byte == 'H') {
        // Both numbers must be given: a bare ESC [ H, which a terminal takes as home, falls
        // through to the violation below.
        const auto semicolon = parameters.find(';');
        if (semicolon != std::string_view::npos) {
            const auto row = number(parameters.substr(0, semicolon), 1, rows);
            const auto column = number(parameters.substr(semicolon + 1), 1, columns);
            if (row && column) {
                m_cursor_known = true;
                m_row = *row;
                m_column = *column;
                m_pending_wrap = false;
                return std::nullopt;
            }
        }
    }
    return "a control sequence the renderer does not make: ESC [" + printable(parameters) +
           final_byte;
}

std::optional<std::string> RenderedScreen::line_feed() {
    if (m_top == 0 || !m_cursor_known) {
        return std::string("a line feed before the scroll region and cursor are set");
    }
    m_pending_wrap = false;
    // Only the region's rows scroll: with 1 to 24 set, a line feed on row 24 moves rows 2 to 24 up
    // by one, blanks row 24 and leaves row 25 alone. On row 25 it then does nothing, whereas with
    // the full region it scrolls there. The column is kept in each case.
    if (m_row == m_bottom) {
        for (int row = m_top; row < m_bottom; ++row) {
            for (int column = 1; column <= columns; ++column) {
                cell(row, column) = cell(row + 1, column);
            }
        }
        for (int column = 1; column <= columns; ++column) {
            cell(m_bottom, column) = U' ';
        }
    } else if (m_row < rows) {
        ++m_row;
    }
    return std::nullopt;
}

std::optional<std::string> RenderedScreen::glyph(std::string_view bytes, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead >= 0x20 && lead < 0x7F) {
        length = 1;
        cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0FU;
    } else {
        // C0 and C1 could only start overlong forms, and F0 upward would reach past 0xFFFF, so
        // they land here along with control bytes and stray continuation bytes. Stopping at three
        // bytes also keeps cp inside the table that glyphs() returns.
        return "a raw byte " + printable(bytes.substr(at, 1)) + " that is no glyph";
    }
    if (at + length > bytes.size()) {
        return std::string("a UTF-8 sequence cut short");
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0U) != 0x80U) {
            return std::string("a malformed UTF-8 sequence");
        }
        // Each continuation byte adds six bits: E2 96 88 goes from 0x2 to 0x96 to 0x2588.
        cp = (cp << 6) | (next & 0x3FU);
    }
    if ((length == 3 && cp < 0x800) || (cp >= 0xD800 && cp < 0xE000)) {
        return std::string("an overlong or surrogate UTF-8 sequence");
    }
    // C1 codes sent as UTF-8, such as C2 80, are well formed and are stopped here.
    if (!glyphs().test(cp)) {
        return "the code point " + code_point_name(cp) + " that is no glyph";
    }
    if (!m_cursor_known) {
        return std::string("a glyph written where the cursor's place is unknown");
    }
    if (m_pending_wrap) {
        return std::string("a glyph written at a pending wrap, left to the terminal to wrap");
    }
    cell(m_row, m_column) = cp;
    // A glyph in column 80 leaves the cursor there with a wrap pending. A carriage return, line
    // feed, cursor move or region change clears it; another glyph before that is a violation.
    if (m_column == columns) {
        m_pending_wrap = true;
    } else {
        ++m_column;
    }
    at += length;
    return std::nullopt;
}

std::optional<std::string> RenderedScreen::compare(const ConsoleModel& model) const {
    const CursorPosition cursor = model.cursor();
    if (cursor.row < 1 || cursor.row > rows || cursor.column < 1 || cursor.column > columns + 1) {
        return "the model's cursor is off the grid: row " + std::to_string(cursor.row) +
               ", column " + std::to_string(cursor.column);
    }
    for (int row = 1; row <= rows; ++row) {
        for (int column = 1; column <= columns; ++column) {
            const std::uint16_t wanted = model.cell(row, column);
            // The model makes no claim about this cell, so whatever the screen shows is accepted.
            if (wanted == ConsoleModel::unknown) {
                continue;
            }
            // Tested before the cast below, which would turn 0x141 into 0x41 and hide it.
            if (wanted > 0xFF) {
                return "the model holds the value " + std::to_string(wanted) + " in a cell";
            }
            const char32_t glyph = cp437_code_point(static_cast<std::uint8_t>(wanted));
            if (cell(row, column) != glyph) {
                return "row " + std::to_string(row) + ", column " + std::to_string(column) +
                       " shows " + code_point_name(cell(row, column)) +
                       " where the model has byte " + std::to_string(wanted);
            }
        }
    }
    // The model may stand at column 81, just past a full row, which is due on screen as column 80.
    // A pending wrap still fails, so after filling a row the renderer must clear it before the
    // comparison.
    const int shown_column = std::min(cursor.column, columns);
    if (!m_cursor_known || m_pending_wrap || m_row != cursor.row || m_column != shown_column) {
        return "the cursor stands at row " + std::to_string(m_row) + ", column " +
               std::to_string(m_column) + (m_cursor_known ? "" : " (unknown)") +
               (m_pending_wrap ? " (pending wrap)" : "") + " where the model has row " +
               std::to_string(cursor.row) + ", column " + std::to_string(cursor.column);
    }
    return std::nullopt;
}

} // namespace tp::fuzz
