#include "touchpanel/channels/renderer.hpp"

#include "touchpanel/channels/cp437.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tp {

namespace {

constexpr int rows = ConsoleModel::rows;
constexpr int columns = ConsoleModel::columns;
constexpr int scroll_rows = ConsoleModel::scroll_rows;
constexpr std::uint16_t unknown = ConsoleModel::unknown;
constexpr std::uint16_t blank = ConsoleModel::blank;

// A shadow that knows no cell, and a row of blanks.
constexpr auto unknown_shadow = cells_of<rows * columns>(unknown);
constexpr auto blank_row = cells_of<columns>(blank);

// Rows of cells are compared a word of cells at a time, without a branch
// per cell or a call to memcmp (which the fuzz builds hook to learn the
// input's strings, at a cost many times the compare's).
constexpr int cells_per_word = sizeof(std::uint64_t) / sizeof(std::uint16_t);
static_assert(columns % cells_per_word == 0);

std::uint64_t word_at(const std::uint16_t* cells) {
    std::uint64_t word = 0;
    std::memcpy(&word, cells, sizeof word);
    return word;
}

bool same_row(const std::uint16_t* a, const std::uint16_t* b) {
    std::uint64_t differ = 0;
    for (int at = 0; at < columns; at += cells_per_word) {
        differ |= word_at(a + at) ^ word_at(b + at);
    }
    return differ == 0;
}

} // namespace

Renderer::Renderer() : m_shadow(unknown_shadow) {}

std::string Renderer::cursor_to(int row, int column) {
    std::string out;
    append_cursor_to(out, row, column);
    return out;
}

void Renderer::append_cursor_to(std::string& out, int row, int column) {
    // Made in place and appended in one go: ESC [ row ; column H (at most
    // 26 bytes).
    std::array<char, 32> sequence{'\x1b', '['};
    std::size_t length = 2;
    const auto put_number = [&sequence, &length](int value) {
        const auto written =
            std::to_chars(sequence.data() + length, sequence.data() + sequence.size() - 1, value);
        length = static_cast<std::size_t>(written.ptr - sequence.data());
    };
    put_number(row);
    sequence[length++] = ';';
    put_number(column);
    sequence[length++] = 'H';
    out.append(sequence.data(), length);
}

std::string Renderer::render(ConsoleModel& model) {
    std::string out;
    render_into(out, model);
    return out;
}

void Renderer::render_into(std::string& out, ConsoleModel& model) {
    const std::size_t start = out.size();
    // Rows the model did not touch are as drawn, unless the shadow was
    // dropped (at the start, after forget).
    std::uint32_t changed = model.take_changed_rows();
    if (!m_prepared) {
        changed = ConsoleModel::all_rows;
        out += normal_attributes;
        out += set_scroll_region;
        m_prepared = true;
        m_cursor = {0, 0};
    }
    if (const int scrolls = model.take_scrolls(); scrolls > 0) {
        scroll(out, std::min(scrolls, scroll_rows));
    }
    draw_cells(out, model, changed);
    for (int bells = model.take_bells(); bells > 0; --bells) {
        out += '\a';
    }
    const CursorPosition target{model.cursor().row, std::min(model.cursor().column, columns)};
    // Whatever moved the terminal's cursor (cells, a scroll, the scroll
    // region) has left m_cursor unknown; bells alone do not move it.
    if (target != m_cursor) {
        append_cursor_to(out, target.row, target.column);
        m_cursor = target;
    }
    m_drawn = m_drawn || out.size() > start;
}

void Renderer::scroll(std::string& out, int count) {
    // Setting the region again costs little and survives a program that
    // changed it; it also homes the cursor, which is positioned right after.
    out += set_scroll_region;
    append_cursor_to(out, scroll_rows, 1);
    out.append(static_cast<std::size_t>(count), '\n');
    const auto width = static_cast<std::size_t>(columns);
    const auto shift = static_cast<std::size_t>(count) * width;
    const auto area = static_cast<std::size_t>(scroll_rows) * width;
    std::copy(m_shadow.begin() + static_cast<std::ptrdiff_t>(shift),
              m_shadow.begin() + static_cast<std::ptrdiff_t>(area), m_shadow.begin());
    std::fill(m_shadow.begin() + static_cast<std::ptrdiff_t>(area - shift),
              m_shadow.begin() + static_cast<std::ptrdiff_t>(area), blank);
    m_cursor = {0, 0};
}

void Renderer::draw_cells(std::string& out, const ConsoleModel& model, std::uint32_t changed) {
    for (int row = 1; row <= rows; ++row) {
        if ((changed & (std::uint32_t{1} << (row - 1))) == 0) {
            continue;
        }
        const std::uint16_t* wanted_row = model.row_cells(row).data();
        std::uint16_t* drawn_row = &m_shadow[index(row, 1)];
        // A row as drawn needs nothing (an unknown cell in the model is
        // unknown in the shadow too).
        if (same_row(wanted_row, drawn_row)) {
            continue;
        }
        // The column the terminal's cursor stands at after the last write
        // on this row, 0 when the next write must be positioned.
        int next = 0;
        for (int column = 1; column <= columns; ++column) {
            // Cells as drawn need nothing: a word of them is passed at once.
            if ((column - 1) % cells_per_word == 0 &&
                word_at(wanted_row + column - 1) == word_at(drawn_row + column - 1)) {
                column += cells_per_word - 1;
                continue;
            }
            const std::uint16_t wanted = wanted_row[column - 1];
            std::uint16_t& drawn = drawn_row[column - 1];
            if (wanted == unknown) {
                drawn = unknown;
                continue;
            }
            if (drawn == wanted) {
                continue;
            }
            if (column != next && !rewrite_gap(out, wanted_row, row, next, column)) {
                append_cursor_to(out, row, column);
            }
            append_cp437_glyph(out, static_cast<std::uint8_t>(wanted));
            drawn = wanted;
            // Column 80 leaves the terminal in a pending wrap: never write on.
            next = column < columns ? column + 1 : 0;
            m_cursor = {0, 0};
        }
    }
}

bool Renderer::rewrite_gap(std::string& out, const std::uint16_t* wanted_row, int row, int next,
                           int column) {
    if (next == 0) {
        return false;
    }
    // The cursor position the gap would take: ESC [ row ; column H.
    const auto digits = [](int value) { return value >= 10 ? std::size_t{2} : std::size_t{1}; };
    const std::size_t budget = 4 + digits(row) + digits(column);
    std::size_t cost = 0;
    for (int at = next; at < column; ++at) {
        const std::uint16_t cell = wanted_row[at - 1];
        if (cell == unknown) {
            return false;
        }
        cost += cp437_glyph(static_cast<std::uint8_t>(cell)).size();
        if (cost > budget) {
            return false;
        }
    }
    for (int at = next; at < column; ++at) {
        append_cp437_glyph(out, static_cast<std::uint8_t>(wanted_row[at - 1]));
    }
    return true;
}

void Renderer::forget() {
    m_shadow = unknown_shadow;
    m_prepared = false;
    m_cursor = {0, 0};
}

int Renderer::last_row_drawn() const {
    for (int row = rows; row >= 1; --row) {
        if (!same_row(&m_shadow[index(row, 1)], blank_row.data())) {
            return row;
        }
    }
    return 0;
}

std::string Renderer::finish() const {
    if (!m_drawn) {
        return {};
    }
    std::string out = normal_attributes;
    // Must come before the line feed below, so that one on the bottom row scrolls the whole
    // screen.
    out += reset_scroll_region;
    const int last = last_row_drawn();
    if (m_cursor.row > last) {
        out += cursor_to(m_cursor.row, 1);
    } else {
        out += cursor_to(std::max(last, 1), 1);
        out += "\r\n";
    }
    out += show_cursor;
    return out;
}

} // namespace tp
