#include "drvsetup/enter_key.hpp"

namespace drvsetup {

namespace {

constexpr unsigned char carriage_return = 13;
constexpr unsigned char line_feed = 10;
constexpr unsigned char escape = 27;

bool is_parameter_or_intermediate(unsigned char byte) {
    return byte >= 0x20 && byte <= 0x3f;
}
bool is_final(unsigned char byte) {
    return byte >= 0x40 && byte <= 0x7e;
}

} // namespace

KeyVerdict EnterKeyFilter::in_ground(unsigned char byte) {
    if (byte == escape) {
        m_state = State::escape;
        return KeyVerdict::ignored;
    }
    if (byte == carriage_return || (byte == line_feed && m_source == KeySource::stream)) {
        return KeyVerdict::enter;
    }
    return KeyVerdict::ignored;
}

KeyVerdict EnterKeyFilter::feed(unsigned char byte) {
    if (m_source == KeySource::terminal && static_cast<int>(byte) == m_break_char) {
        m_state = State::ground;
        return KeyVerdict::break_key;
    }
    switch (m_state) {
    case State::ground:
        return in_ground(byte);
    case State::escape:
        if (byte == '[') {
            m_state = State::control_sequence;
        } else if (byte == 'O') {
            m_state = State::single_shift;
        } else if (byte < 0x20 && byte != escape) {
            // Escape and then Enter (or another control key): two keys.
            m_state = State::ground;
            return in_ground(byte);
        } else if (byte != escape) {
            // Alt plus a key: the key goes with its escape.
            m_state = State::ground;
        }
        return KeyVerdict::ignored;
    case State::control_sequence:
        if (is_parameter_or_intermediate(byte)) {
            return KeyVerdict::ignored;
        }
        m_state = State::ground;
        // A byte that cannot belong to the sequence cuts it short and is a key
        // of its own.
        return is_final(byte) ? KeyVerdict::ignored : in_ground(byte);
    case State::single_shift:
        m_state = State::ground;
        return is_final(byte) ? KeyVerdict::ignored : in_ground(byte);
    }
    return KeyVerdict::ignored;
}

KeyVerdict EnterKeyFilter::end_of_input() const {
    return m_source == KeySource::stream ? KeyVerdict::enter : KeyVerdict::hang_up;
}

} // namespace drvsetup
