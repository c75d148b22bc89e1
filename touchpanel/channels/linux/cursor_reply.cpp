/*
 * Recognises a cursor position answer byte by byte with a small state machine. An ESC in any state
 * starts over, a byte that does not fit returns it to idle, and the closing R yields the position.
 */
#include "touchpanel/channels/linux/cursor_reply.hpp"

#include <algorithm>

namespace tp {

namespace {

constexpr std::uint8_t escape = 0x1B;
constexpr int number_cap = 9999;

bool is_digit(std::uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

int grow(int value, std::uint8_t digit) {
    // Capping at every step keeps the value at 9999 or less, so the next step computes at most
    // 99999.
    return std::min(value * 10 + (digit - '0'), number_cap);
}

} // namespace

std::optional<CursorPosition> CursorReplyParser::feed(std::uint8_t byte) {
    if (byte == escape) {
        m_state = State::escape;
        return std::nullopt;
    }
    switch (m_state) {
    case State::idle:
        break;
    case State::escape:
        m_state = byte == '[' ? State::row : State::idle;
        m_row = 0;
        m_column = 0;
        m_digits = false;
        break;
    case State::row:
        if (is_digit(byte)) {
            m_row = grow(m_row, byte);
            m_digits = true;
        } else if (byte == ';' && m_digits) {
            m_state = State::column;
            // Cleared so that the column needs a digit of its own: ESC [ 5 ; R gives no position.
            m_digits = false;
        } else {
            m_state = State::idle;
        }
        break;
    case State::column:
        if (is_digit(byte)) {
            m_column = grow(m_column, byte);
            m_digits = true;
        } else {
            m_state = State::idle;
            if (byte == 'R' && m_digits) {
                return CursorPosition{m_row, m_column};
            }
        }
        break;
    }
    return std::nullopt;
}

} // namespace tp
