/*
 * Plays the screen of a text terminal: feed takes the terminal's output byte by byte and keeps the
 * picture as a grid of code points. m_state and the half-read character or sequence outlive a
 * call, so output may be split anywhere. Glyphs go through put, which wraps and scrolls by
 * line_feed, and complete sequences go to control_sequence. The string that feed returns is the
 * screen's reply to a cursor query, empty when none was asked, and is for the caller to pass on.
 */
#include "tools/sim/screen_model.hpp"

#include "tp/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace tp::sim {

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr std::size_t longest_sequence = 32;

// An empty or unreadable field becomes 0 and keeps its place: "5;;7" gives 5, 0, 7, and an empty
// string gives a single 0.
std::vector<int> numbers(std::string_view parameters) {
    std::vector<int> values;
    while (true) {
        const std::size_t end = std::min(parameters.find(';'), parameters.size());
        int value = 0;
        const std::string_view field = parameters.substr(0, end);
        const auto [ptr, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        values.push_back(error == std::errc() && ptr == field.data() + field.size() ? value : 0);
        if (end == parameters.size()) {
            return values;
        }
        parameters.remove_prefix(end + 1);
    }
}

// A missing value and a 0 both mean the default, so a sequence H without numbers goes to row 1,
// column 1.
int parameter(const std::vector<int>& values, std::size_t index, int fallback) {
    return index < values.size() && values[index] > 0 ? values[index] : fallback;
}

} // namespace

ScreenModel::ScreenModel() {
    m_cells.fill(U' ');
}

std::string ScreenModel::feed(std::string_view bytes) {
    std::string answer;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (m_state == State::utf8) {
            if ((byte & 0xC0) == 0x80) {
                m_code_point = (m_code_point << 6) | (byte & 0x3F);
                if (--m_utf8_left == 0) {
                    m_state = State::text;
                    // Overlong forms, surrogates and controls are no glyphs.
                    const bool glyph = m_code_point >= 0xA0 &&
                                       !(m_code_point >= 0xD800 && m_code_point < 0xE000) &&
                                       m_code_point <= 0x10FFFF;
                    put(glyph ? m_code_point : replacement);
                }
                continue;
            }
            // The character broke off before its last byte. It is shown as one replacement glyph,
            // and the byte that broke it is then handled below as ordinary input, so an escape or
            // a letter is not lost.
            m_state = State::text;
            put(replacement);
        }
        if (m_state == State::escape) {
            m_state = State::text;
            if (c == '[') {
                m_state = State::sequence;
                m_sequence.clear();
            } else if (c == '7') {
                m_saved_row = m_row;
                m_saved_column = m_column;
            } else if (c == '8') {
                m_row = m_saved_row;
                m_column = m_saved_column;
                m_pending_wrap = false;
            }
            continue;
        }
        if (m_state == State::sequence) {
            if (byte >= 0x40 && byte <= 0x7E) {
                m_state = State::text;
                // The collected text stops growing at 33 characters, one more than allowed, which
                // marks it as too long: 32 are carried out, 33 or more are swallowed up to the
                // final byte.
                if (m_sequence.size() <= longest_sequence) {
                    control_sequence(m_sequence, c, answer);
                }
            } else if (byte < 0x20 || byte > 0x7E) {
                m_state = State::text; // a broken sequence ends here
            } else if (m_sequence.size() <= longest_sequence) {
                m_sequence += c;
            }
            continue;
        }
        switch (byte) {
        case 0x1B:
            m_state = State::escape;
            break;
        case '\r':
            m_column = 1;
            m_pending_wrap = false;
            break;
        case '\n':
            line_feed();
            break;
        case '\b':
            m_column = std::max(1, m_column - 1);
            m_pending_wrap = false;
            break;
        case '\a':
            ++m_bells;
            break;
        default:
            if (byte >= 0xC2 && byte <= 0xF4) {
                m_state = State::utf8;
                m_utf8_left = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
                // Keeps the value bits of the first byte; each later byte adds six. E2 94 82
                // starts with 2, becomes 0x94 and then 0x2502, the box side that the key labels
                // are found by.
                m_code_point = byte & (byte >= 0xF0 ? 0x07 : byte >= 0xE0 ? 0x0F : 0x1F);
            } else if (byte >= 0x20 && byte < 0x7F) {
                put(byte);
            } else if (byte >= 0x80) {
                put(replacement);
            }
            break;
        }
    }
    return answer;
}

void ScreenModel::put(char32_t glyph) {
    if (m_pending_wrap) {
        m_column = 1;
        line_feed();
    }
    cell(m_row, m_column) = glyph;
    ++m_changes;
    // The cursor stays on the last column and wraps only when another glyph comes, so a full
    // bottom row does not scroll the picture by itself.
    if (m_column == columns) {
        m_pending_wrap = true;
    } else {
        ++m_column;
    }
}

void ScreenModel::line_feed() {
    m_pending_wrap = false;
    // Only the last row of the scroll region scrolls. Below the region the cursor moves down and
    // stops at the last row of the screen.
    if (m_row == m_bottom) {
        scroll_up();
    } else if (m_row < rows) {
        ++m_row;
    }
}

void ScreenModel::scroll_up() {
    // From the top down, so that each row is copied up before it is overwritten itself.
    for (int r = m_top; r < m_bottom; ++r) {
        for (int c = 1; c <= columns; ++c) {
            cell(r, c) = cell(r + 1, c);
        }
    }
    erase(m_bottom, 1, columns);
}

void ScreenModel::erase(int row, int from, int to) {
    for (int c = from; c <= to; ++c) {
        cell(row, c) = U' ';
    }
    ++m_changes;
}

void ScreenModel::control_sequence(std::string_view parameters, char final_byte,
                                   std::string& answer) {
    if (!parameters.empty() && (parameters[0] == '?' || parameters[0] == '>')) {
        return; // private modes: nothing the picture shows
    }
    if (final_byte == 'm') {
        // Returning before m_pending_wrap is cleared matters: a colour change after a glyph in the
        // last column must not stop the next glyph from wrapping.
        return; // attributes: the picture is text only
    }
    const std::vector<int> values = numbers(parameters);
    m_pending_wrap = false;
    switch (final_byte) {
    case 'H':
    case 'f':
        m_row = std::clamp(parameter(values, 0, 1), 1, rows);
        m_column = std::clamp(parameter(values, 1, 1), 1, columns);
        break;
    case 'A':
        m_row = std::max(1, m_row - parameter(values, 0, 1));
        break;
    case 'B':
        m_row = std::min(rows, m_row + parameter(values, 0, 1));
        break;
    case 'C':
        m_column = std::min(columns, m_column + parameter(values, 0, 1));
        break;
    case 'D':
        m_column = std::max(1, m_column - parameter(values, 0, 1));
        break;
    case 'r': {
        const int top = parameter(values, 0, 1);
        const int bottom = parameter(values, 1, rows);
        // A region needs two rows at least; otherwise the old one stays. Without numbers the
        // region is the whole screen again.
        if (top < bottom && bottom <= rows) {
            m_top = top;
            m_bottom = bottom;
        }
        m_row = 1;
        m_column = 1;
        break;
    }
    case 'J': {
        const int mode = values.empty() ? 0 : values[0];
        // These are the whole rows to clear: below the cursor for mode 0, above it for mode 1, all
        // for mode 2. The cursor's own row is cleared in part afterwards for 0 and 1.
        const int first = mode == 0 ? m_row + 1 : 1;
        const int last = mode == 1 ? m_row - 1 : rows;
        for (int r = first; r <= last; ++r) {
            erase(r, 1, columns);
        }
        if (mode == 0) {
            erase(m_row, m_column, columns);
        } else if (mode == 1) {
            erase(m_row, 1, m_column);
        }
        break;
    }
    case 'K': {
        const int mode = values.empty() ? 0 : values[0];
        erase(m_row, mode == 0 ? m_column : 1, mode == 1 ? m_column : columns);
        break;
    }
    case 'n':
        if (parameters == "6") {
            answer += "\x1b[" + std::to_string(m_row) + ";" + std::to_string(m_column) + "R";
        }
        break;
    default:
        break;
    }
}

std::string ScreenModel::row(int number) const {
    std::string text;
    if (number < 1 || number > rows) {
        return text;
    }
    for (int c = 1; c <= columns; ++c) {
        tp::append_utf8(text, m_cells[static_cast<std::size_t>((number - 1) * columns + (c - 1))]);
    }
    // On a blank row nothing is found, and npos + 1 wraps round to 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

} // namespace tp::sim
