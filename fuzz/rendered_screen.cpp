/*
 * Reads the renderer's bytes back into a grid of code points and holds that grid against the
 * console model. feed() picks a reader by the next byte; a reader either moves the offset past
 * what it took or leaves a message in m_violation, which feed() returns with the place. Readers
 * and compare() share the cursor, the scroll region, the row-to-slot map and the mask of changed
 * rows: writing or scrolling sets bits, and compare() clears them once the cells agree. After
 * forget(), a cursor position or scroll region must come before a glyph, and a scroll region
 * before a line feed.
 */
#include "fuzz/rendered_screen.hpp"

#include "fuzz/fuzz_check.hpp"
#include "fuzz/row_compare.hpp"
#include "touchpanel/channels/cp437.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>

namespace tp::fuzz {

namespace {

constexpr char escape = '\x1b';
// Counts the ESC and the final byte, so the final byte stands at most 15 bytes after the ESC. The
// longest sequence accepted, ESC [ 25;80 H, takes 8.
constexpr std::size_t longest_sequence = 16;

// Which code points of the basic plane are glyphs, and each byte's glyph;
// built once, and checked on the way: no glyph may be a control or C1 code.
struct GlyphTables {
    // Indexed by code point. glyph() decodes at most three bytes, so its result stays below
    // 0x10000 and test() cannot run past the end.
    std::bitset<0x10000> glyphs;
    std::array<char32_t, 256> of_byte{};
};

const GlyphTables& tables() {
    static const GlyphTables built = [] {
        GlyphTables t;
        for (int value = 0; value < 256; ++value) {
            const char32_t cp = cp437_code_point(static_cast<std::uint8_t>(value));
            // The upper bound also keeps cp inside the bitset, whose set() throws beyond its size.
            check(cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0) && cp < 0x10000,
                  "a code page 437 glyph is a control code");
            // plain_run() stores ASCII bytes as code points without a lookup, and
            // first_disagreement() compares them the same way; both rest on this identity.
            check(value < 0x20 || value > 0x7E || cp == static_cast<char32_t>(value),
                  "printable ASCII is not its own glyph in code page 437");
            // Bytes may share a glyph, as 0 and 32 share the blank. That does no harm, since the
            // comparison goes from byte to glyph and never back.
            t.glyphs.set(cp);
            t.of_byte[static_cast<std::size_t>(value)] = cp;
        }
        return t;
    }();
    return built;
}

std::string code_point_name(char32_t cp) {
    // The value of RenderedScreen::unknown, which is private to the class and cannot be named
    // here.
    if (cp == 0xFFFFFFFF) {
        return "an unknown cell";
    }
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
    return text;
}

std::string where(std::string_view bytes, std::size_t at) {
    // Shows up to 12 bytes before the offset and 28 in all: offset 40 shows bytes 28 to 55, and
    // offset 5 starts from byte 0.
    const std::size_t from = at < 12 ? 0 : at - 12;
    return "at offset " + std::to_string(at) + " of " + std::to_string(bytes.size()) + ": ..." +
           printable(bytes.substr(from, 28)) + "...";
}

// A decimal number without leading zeros, within [low, high].
std::optional<int> number(std::string_view text, int low, int high) {
    // Three digits at most keep the value under 1000, so the sum below cannot overflow. "08" is
    // refused for its leading zero, while a lone "0" gets through to the range check.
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
    for (int row = 1; row <= rows; ++row) {
        m_slots[static_cast<std::size_t>(row - 1)] = row - 1;
    }
    // Called for its effect: a bad glyph table aborts here, before any byte is read.
    tables();
    forget();
}

void RenderedScreen::forget() {
    static const Cells all_unknown = [] {
        Cells cells;
        cells.fill(unknown);
        return cells;
    }();
    // A model that knows no cell agrees with any screen: taken as the last
    // look, it leaves a model row that still knows none unread, and any row
    // that knows a cell differs from it and is compared.
    static const ModelRows none_known = [] {
        ModelRows cells;
        cells.fill(ConsoleModel::unknown);
        return cells;
    }();
    // m_slots is left as it stands: with every cell alike, any order of the rows serves. The bell
    // count also carries on.
    m_cells = all_unknown;
    m_cursor_known = false;
    m_pending_wrap = false;
    m_top = 0;
    m_bottom = 0;
    m_model_seen = none_known;
    m_changed = 0;
}

std::optional<std::string> RenderedScreen::feed(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t start = at;
        bool read = true;
        switch (bytes[at]) {
        case escape:
            read = sequence(bytes, at);
            break;
        case '\n':
            read = line_feed();
            ++at;
            break;
        case '\r':
            // Only the column is set. If the cursor's place is unknown it stays so, because the
            // row still is.
            m_column = 1;
            m_pending_wrap = false;
            ++at;
            break;
        case '\a':
            ++m_bells;
            ++at;
            break;
        default:
            // plain_run() takes nothing when the cursor is unknown, a wrap is pending, the cursor
            // is in the last column or the byte is not printable ASCII. glyph() then reads one
            // character with every check, so the loop either moves on or ends in a violation.
            at = plain_run(bytes, at);
            if (at == start) {
                read = glyph(bytes, at);
            }
            break;
        }
        if (!read) {
            // The start is reported rather than `at`, which sequence() has already moved on before
            // it judges the sequence.
            return m_violation + " " + where(bytes, start);
        }
    }
    return std::nullopt;
}

bool RenderedScreen::sequence(std::string_view bytes, std::size_t& at) {
    // ESC [ parameters final; the parameters are digits, ';' and '?'.
    if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
        return violation("an ESC that opens no control sequence");
    }
    std::size_t end = at + 2;
    while (end < bytes.size() && end - at < longest_sequence &&
           ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';' || bytes[end] == '?')) {
        ++end;
    }
    // Nothing is carried over from one feed to the next, so a sequence split between two calls
    // counts as unterminated.
    if (end >= bytes.size() || end - at >= longest_sequence) {
        return violation("an unterminated control sequence");
    }
    const std::string_view parameters = bytes.substr(at + 2, end - at - 2);
    const char final_byte = bytes[end];
    at = end + 1;
    // Parameters are matched as exact text: ESC [ m is refused although terminals treat it like
    // ESC [ 0 m.
    if (final_byte == 'm' && parameters == "0") {
        return true;
    }
    if (final_byte == 'h' && parameters == "?25") {
        return true;
    }
    if (final_byte == 'r' && (parameters == "1;24" || parameters.empty())) {
        // Setting the scroll region homes the cursor.
        m_top = 1;
        // With the bottom at 24, the last row lies outside the region: a line feed there neither
        // scrolls nor moves the cursor.
        m_bottom = parameters.empty() ? rows : 24;
        m_cursor_known = true;
        m_row = 1;
        m_column = 1;
        m_pending_wrap = false;
        return true;
    }
    // Both numbers are required. A bare ESC [ H, or a row or column off the grid, falls through to
    // the violation at the end.
    if (final_byte == 'H') {
        const auto semicolon = parameters.find(';');
        if (semicolon != std::string_view::npos) {
            const auto row = number(parameters.substr(0, semicolon), 1, rows);
            const auto column = number(parameters.substr(semicolon + 1), 1, columns);
            if (row && column) {
                m_cursor_known = true;
                m_row = *row;
                m_column = *column;
                m_pending_wrap = false;
                return true;
            }
        }
    }
    return violation("a control sequence the renderer does not make: ESC [" +
                     printable(parameters) + final_byte);
}

bool RenderedScreen::line_feed() {
    if (m_top == 0 || !m_cursor_known) {
        return violation("a line feed before the scroll region and cursor are set");
    }
    m_pending_wrap = false;
    if (m_row == m_bottom) {
        // Rows m_top + 1 to m_bottom move up one and the top row's place
        // becomes the new bottom row, blank. The rows that agreed with the
        // model's last look still agree with that look scrolled the same
        // way, so the look (kept in the same places) scrolls too; only the
        // new bottom row is unknown to agree.
        const auto first = m_slots.begin() + (m_top - 1);
        // Only the slots turn: with a region of 1 to 24, row 1 takes the slot row 2 had, and row
        // 24 gets the one row 1 had.
        std::rotate(first, first + 1, m_slots.begin() + m_bottom);
        // Must follow the rotation: index() now leads to the slot of the row that scrolled off,
        // which is the one to blank.
        const auto bottom = m_cells.begin() + static_cast<std::ptrdiff_t>(index(m_bottom, 1));
        std::fill(bottom, bottom + columns, U' ');
        // Bits m_top to m_bottom: for rows 1 to 24, bits 0 to 24 less bit 0, which is 0x1FFFFFE.
        const std::uint32_t region = ((2U << m_bottom) - 1) & ~((1U << m_top) - 1);
        // A changed row keeps its mark as it moves up: 0x20 (row 5) becomes 0x10 (row 4), and the
        // new bottom row 24 adds its own bit, giving 0x1000010. The old top row's mark drops out
        // with it.
        m_changed = (m_changed & ~region) | ((m_changed >> 1) & region) | (1U << m_bottom);
    } else if (m_row < rows) {
        ++m_row;
    }
    return true;
}

std::size_t RenderedScreen::plain_run(std::string_view bytes, std::size_t at) {
    // Printable ASCII is its own glyph; a run of it on a row the cursor's
    // place is known on needs none of the checks below but the row's end,
    // which the general path takes.
    if (!m_cursor_known || m_pending_wrap) {
        return at;
    }
    // Leaves out the last column: from column 1 there is room for 79 characters, and glyph() takes
    // the 80th because it must set the pending wrap.
    const std::size_t room = static_cast<std::size_t>(columns - m_column);
    std::size_t end = at;
    // Bytes from 0x80 up stop the run whether char is signed (they are negative) or not (they are
    // above 0x7E).
    while (end < bytes.size() && end - at < room && bytes[end] >= 0x20 && bytes[end] < 0x7F) {
        ++end;
    }
    if (end > at) {
        const auto first = m_cells.begin() + static_cast<std::ptrdiff_t>(index(m_row, m_column));
        std::transform(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end), first,
                       [](char c) { return static_cast<char32_t>(c); });
        m_column += static_cast<int>(end - at);
        mark_changed(m_row);
    }
    return end;
}

bool RenderedScreen::glyph(std::string_view bytes, std::size_t& at) {
    // The lead byte fixes the length. C0 and C1 could only begin overlong forms, 80 to BF are
    // continuation bytes, and F0 and up would lie beyond the basic plane, where there are no
    // glyphs.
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
        return violation("a raw byte " + printable(bytes.substr(at, 1)) + " that is no glyph");
    }
    if (at + length > bytes.size()) {
        return violation("a UTF-8 sequence cut short");
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0U) != 0x80U) {
            return violation("a malformed UTF-8 sequence");
        }
        // Each continuation byte adds six bits: E2 96 88 goes from 0x2 to 0x96 to 0x2588.
        cp = (cp << 6) | (next & 0x3FU);
    }
    // Two-byte forms need no such test, since a lead of C2 or more already gives at least 0x80. E0
    // 82 A0 would decode to 0xA0 and is caught here.
    if ((length == 3 && cp < 0x800) || (cp >= 0xD800 && cp < 0xE000)) {
        return violation("an overlong or surrogate UTF-8 sequence");
    }
    if (!tables().glyphs.test(cp)) {
        return violation("the code point " + code_point_name(cp) + " that is no glyph");
    }
    if (!m_cursor_known) {
        return violation("a glyph written where the cursor's place is unknown");
    }
    if (m_pending_wrap) {
        return violation("a glyph written at a pending wrap, left to the terminal to wrap");
    }
    cell(m_row, m_column) = cp;
    mark_changed(m_row);
    // The column stays at 80 while the wrap is pending. A carriage return, a line feed, a cursor
    // position or a scroll region clears it; another glyph is a violation.
    if (m_column == columns) {
        m_pending_wrap = true;
    } else {
        ++m_column;
    }
    at += length;
    return true;
}

std::optional<std::string> RenderedScreen::compare_row(const ConsoleModel& model, int row) const {
    // first_disagreement() walks row_length cells whatever the grid's width, so the two must be
    // equal.
    static_assert(row_length == columns);
    const std::uint16_t* wanted_row = model.row_cells(row).data();
    const char32_t* shown_row = &m_cells[index(row, 1)];
    const std::size_t at =
        first_disagreement(wanted_row, shown_row, tables().of_byte.data(), ConsoleModel::unknown);
    if (at == row_length) {
        return std::nullopt;
    }
    const std::uint16_t wanted = wanted_row[at];
    // first_disagreement() passes over unknown cells, so a value above 0xFF here is one that no
    // byte can have.
    if (wanted > 0xFF) {
        return "the model holds the value " + std::to_string(wanted) + " in a cell";
    }
    return "row " + std::to_string(row) + ", column " + std::to_string(at + 1) + " shows " +
           code_point_name(shown_row[at]) + " where the model has byte " + std::to_string(wanted);
}

std::optional<std::string> RenderedScreen::compare(const ConsoleModel& model) {
    const CursorPosition cursor = model.cursor();
    // Column 81 is allowed: the model may hold its cursor just past the last column.
    if (cursor.row < 1 || cursor.row > rows || cursor.column < 1 || cursor.column > columns + 1) {
        return "the model's cursor is off the grid: row " + std::to_string(cursor.row) +
               ", column " + std::to_string(cursor.column);
    }
    if (m_model != &model) {
        m_model = &model;
        // Bits that stand for no row do no harm, as rows_to_compare() returns bits 1 to `rows`
        // only. The loop below relies on that to end.
        m_changed = ~0U;
    }
    std::array<const std::uint16_t*, rows> model_rows{};
    for (int row = 1; row <= rows; ++row) {
        model_rows[static_cast<std::size_t>(row - 1)] = model.row_cells(row).data();
    }
    std::uint32_t to_compare =
        rows_to_compare(model_rows.data(), m_model_seen.data(), m_slots.data(), rows, m_changed);
    for (int row = 1; to_compare != 0; ++row) {
        const std::uint32_t bit = 1U << row;
        if ((to_compare & bit) == 0) {
            continue;
        }
        to_compare &= ~bit;
        if (auto difference = compare_row(model, row)) {
            // m_changed is left uncleared, so rows marked in it are compared again at the next
            // call.
            return difference;
        }
        const auto wanted = model.row_cells(row);
        // The look is kept only once the row has agreed, which is what lets an unchanged row be
        // skipped later.
        std::copy(wanted.begin(), wanted.end(),
                  m_model_seen.begin() + static_cast<std::ptrdiff_t>(index(row, 1)));
    }
    m_changed = 0;
    // The model's column 81 must show as 80, placed there explicitly, since a pending wrap is
    // refused below.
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
