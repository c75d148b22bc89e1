/*
 * Applies printed text, control bytes and cursor moves to a grid of cells held in memory, and
 * records what a renderer must redo. Printing splits text into runs of glyphs, written straight
 * into the current row, and control bytes, which are handled one at a time. Both share one cursor,
 * and line ends go through a single routine that scrolls when the cursor is on row 24 or below.
 * Changed rows, scrolls and bells accumulate until the take calls collect and reset them.
 */
#include "touchpanel/channels/console_model.hpp"

#include "touchpanel/channels/fault.hpp"

#include <algorithm>
#include <utility>

namespace tp {

namespace {

constexpr std::uint8_t bell = 7;
constexpr std::uint8_t tab = 9;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t home = 11;
constexpr std::uint8_t form_feed = 12;
constexpr std::uint8_t carriage_return = 13;
constexpr std::uint8_t cursor_right = 28;
constexpr std::uint8_t cursor_left = 29;
constexpr std::uint8_t cursor_up = 30;
constexpr std::uint8_t cursor_down = 31;

constexpr std::uint32_t bit(std::uint8_t byte) {
    return std::uint32_t{1} << byte;
}

constexpr std::uint32_t controls = bit(bell) | bit(tab) | bit(line_feed) | bit(home) |
                                   bit(form_feed) | bit(carriage_return) | bit(cursor_right) |
                                   bit(cursor_left) | bit(cursor_up) | bit(cursor_down);

// The range test must come first, because shifting a 32-bit value by 32 or more is undefined.
// Bytes below 32 that are not in the mask, such as 27, are printed as glyphs.
bool is_control(std::uint8_t byte) {
    return byte < 32 && (controls & bit(byte)) != 0;
}

// Strings this long always begin on a fresh row.
constexpr std::size_t long_string = 256;

using Cells = std::array<std::uint16_t, ConsoleModel::rows * ConsoleModel::columns>;

constexpr Cells blank_screen =
    cells_of<ConsoleModel::rows * ConsoleModel::columns>(ConsoleModel::blank);
constexpr Cells unknown_screen =
    cells_of<ConsoleModel::rows * ConsoleModel::columns>(ConsoleModel::unknown);

} // namespace

ConsoleModel::ConsoleModel() : m_cells(blank_screen) {}

void ConsoleModel::clear_screen() {
    m_cells = blank_screen;
    m_changed_rows = all_rows;
    m_top = 0;
    m_cursor = {};
}

void ConsoleModel::move_cursor(int row, int column) {
    if (row < 1 || row > rows || column < 1 || column > columns) {
        throw Fault(fault_code::illegal_function_call);
    }
    m_cursor = {row, column};
}

void ConsoleModel::print_text(std::string_view text, LineEnd line_end) {
    // Text that does not fit in the rest of the row starts on a fresh one: at column 70 there are
    // 11 cells left, so 11 bytes stay and 12 move down. Control bytes count towards the size too.
    const auto left = static_cast<std::size_t>(columns + 1 - m_cursor.column);
    if ((m_cursor.column != 1 && text.size() > left) || text.size() >= long_string) {
        end_of_line();
    }
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (is_control(byte)) {
            put_control(byte);
            ++at;
            continue;
        }
        // A pending wrap is carried out only when another glyph arrives, so filling column 80 does
        // not scroll by itself.
        if (m_cursor.column > columns) {
            end_of_line();
        }
        // The glyphs up to the next control or the row's end, on this row.
        std::uint16_t* const row = &m_cells[index(m_cursor.row, 1)];
        m_changed_rows |= row_bit(m_cursor.row);
        for (; at < text.size() && m_cursor.column <= columns; ++at) {
            const auto glyph = static_cast<std::uint8_t>(text[at]);
            if (is_control(glyph)) {
                break;
            }
            row[m_cursor.column - 1] = glyph;
            ++m_cursor.column;
        }
    }
    if (line_end == LineEnd::end) {
        end_of_line();
    }
}

void ConsoleModel::print_number(std::int32_t value, LineEnd line_end) {
    // Widened to 64 bits because negating the lowest 32-bit value would overflow. The result has a
    // sign or space in front and a space behind: 5 gives " 5 ".
    const std::int64_t wide = value;
    std::string text = wide < 0 ? "-" : " ";
    text += std::to_string(wide < 0 ? -wide : wide);
    text += ' ';
    print_text(text, line_end);
}

void ConsoleModel::end_of_line() {
    m_cursor.column = 1;
    // From row 25 the cursor also lands on row 24 after a scroll, leaving the text of row 25 in
    // place.
    if (m_cursor.row >= scroll_rows) {
        m_cursor.row = scroll_rows;
        scroll_up();
    } else {
        ++m_cursor.row;
    }
}

void ConsoleModel::set_cursor(CursorPosition position) {
    m_cursor.row = std::clamp(position.row, 1, rows);
    m_cursor.column = std::clamp(position.column, 1, columns);
}

void ConsoleModel::forget_contents() {
    m_cells = unknown_screen;
    m_changed_rows = all_rows;
}

std::string ConsoleModel::row_text(int row) const {
    return text_of(row_cells(row));
}

std::string ConsoleModel::text_of(std::span<const std::uint16_t, columns> cells) {
    std::string text(columns, '?');
    for (std::size_t at = 0; at < cells.size(); ++at) {
        if (cells[at] != unknown) {
            text[at] = static_cast<char>(cells[at]);
        }
    }
    return text;
}

int ConsoleModel::take_bells() {
    return std::exchange(m_bells, 0);
}

int ConsoleModel::take_scrolls() {
    return std::exchange(m_scrolls, 0);
}

std::uint32_t ConsoleModel::take_changed_rows() {
    return std::exchange(m_changed_rows, 0);
}

void ConsoleModel::put_glyph(std::uint8_t byte) {
    if (m_cursor.column > columns) {
        end_of_line();
    }
    set_cell(m_cursor.row, m_cursor.column, byte);
    ++m_cursor.column;
}

void ConsoleModel::put_control(std::uint8_t byte) {
    CursorPosition& at = m_cursor;
    switch (byte) {
    case bell:
        ++m_bells;
        break;
    case tab:
        // Writes at least one space, then stops at column 1, 9, 17 and so on: from column 9 it
        // fills 9 to 16. From column 80 it writes one space and leaves the wrap pending.
        do {
            put_glyph(' ');
        } while ((at.column - 1) % 8 != 0);
        break;
    case line_feed:
    case carriage_return:
        end_of_line();
        break;
    case home:
        at = {};
        break;
    case form_feed:
        // The ring fills the first 24 stored rows wherever it starts, so m_top can stay as it is
        // and row 25 is untouched.
        std::fill_n(m_cells.begin(), scroll_rows * columns, blank);
        m_changed_rows |= all_rows & ~row_bit(rows);
        at = {};
        break;
    case cursor_right:
        if (at.column < columns) {
            ++at.column;
        } else if (at.row <= scroll_rows - 1) {
            at = {at.row + 1, 1};
        }
        break;
    case cursor_left:
        if (at.column > 1) {
            at.column = std::min(at.column - 1, columns);
        } else if (at.row >= 2 && at.row <= scroll_rows) {
            at = {at.row - 1, columns};
        }
        break;
    case cursor_up:
        if (at.row >= 2 && at.row <= scroll_rows) {
            --at.row;
        }
        break;
    case cursor_down:
        if (at.row <= scroll_rows - 1) {
            ++at.row;
        }
        break;
    default:
        break;
    }
}

void ConsoleModel::scroll_up() {
    // The start must advance before the fill: row 24 then maps to the storage of the old row 1,
    // which is blanked for reuse.
    m_top = (m_top + 1) % scroll_rows;
    std::fill_n(m_cells.begin() + static_cast<std::ptrdiff_t>(index(scroll_rows, 1)), columns,
                blank);
    // The rows move up with their marks, and the new bottom row is marked:
    // whoever takes the scrolls moves what it drew the same way.
    const std::uint32_t scrolling = all_rows & ~row_bit(rows);
    // The shift takes the mark of row 2 to row 1 and drops that of row 1, while row 25 keeps its
    // own.
    m_changed_rows =
        (m_changed_rows & ~scrolling) | ((m_changed_rows >> 1) & scrolling) | row_bit(scroll_rows);
    ++m_scrolls;
}

} // namespace tp
