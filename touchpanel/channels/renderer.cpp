#include "renderer.hpp"

#include "cp437.hpp"

#include <algorithm>

namespace tp {

namespace {

constexpr int rows = ConsoleModel::rows;
constexpr int columns = ConsoleModel::columns;
constexpr int scroll_rows = ConsoleModel::scroll_rows;
constexpr std::uint16_t unknown = ConsoleModel::unknown;
constexpr std::uint16_t blank = ConsoleModel::blank;

} // namespace

Renderer::Renderer() {
    m_shadow.fill(unknown);
}

std::string Renderer::cursor_to(int row, int column) {
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string Renderer::render(ConsoleModel& model) {
    std::string out;
    if (!m_prepared) {
        out += normal_attributes;
        out += set_scroll_region;
        m_prepared = true;
        m_cursor = {0, 0};
    }
    if (const int scrolls = model.take_scrolls(); scrolls > 0) {
        scroll(out, std::min(scrolls, scroll_rows));
    }
    draw_cells(out, model);
    for (int bells = model.take_bells(); bells > 0; --bells) {
        out += '\a';
    }
    const CursorPosition target{model.cursor().row, std::min(model.cursor().column, columns)};
    if (!out.empty() || target != m_cursor) {
        out += cursor_to(target.row, target.column);
        m_cursor = target;
    }
    m_drawn = m_drawn || !out.empty();
    return out;
}

void Renderer::scroll(std::string& out, int count) {
    // Setting the region again costs little and survives a program that
    // changed it; it also homes the cursor, which is positioned right after.
    out += set_scroll_region;
    out += cursor_to(scroll_rows, 1);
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

void Renderer::draw_cells(std::string& out, const ConsoleModel& model) {
    for (int row = 1; row <= rows; ++row) {
        // A row the shadow already holds as the model has it needs nothing.
        const auto wanted_row = model.row_cells(row);
        if (std::equal(wanted_row.begin(), wanted_row.end(),
                       m_shadow.begin() + static_cast<std::ptrdiff_t>(index(row, 1)))) {
            continue;
        }
        // The column the terminal's cursor stands at after the last write
        // on this row, 0 when the next write must be positioned.
        int next = 0;
        for (int column = 1; column <= columns; ++column) {
            const std::uint16_t wanted = model.cell(row, column);
            std::uint16_t& drawn = m_shadow[index(row, column)];
            if (wanted == unknown) {
                drawn = unknown;
                continue;
            }
            if (drawn == wanted) {
                continue;
            }
            if (column != next) {
                out += cursor_to(row, column);
            }
            out += cp437_glyph(static_cast<std::uint8_t>(wanted));
            drawn = wanted;
            // Column 80 leaves the terminal in a pending wrap: never write on.
            next = column < columns ? column + 1 : 0;
            m_cursor = {0, 0};
        }
    }
}

void Renderer::forget() {
    m_shadow.fill(unknown);
    m_prepared = false;
    m_cursor = {0, 0};
}

int Renderer::last_row_drawn() const {
    for (int row = rows; row >= 1; --row) {
        for (int column = 1; column <= columns; ++column) {
            if (m_shadow[index(row, column)] != blank) {
                return row;
            }
        }
    }
    return 0;
}

std::string Renderer::finish() const {
    if (!m_drawn) {
        return {};
    }
    std::string out = normal_attributes;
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
