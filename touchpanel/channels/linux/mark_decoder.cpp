/*
 * Runs a three-state machine over the received bytes; the state is a member, so a sequence cut off
 * at the end of one call is finished by the next.
 */
#include "touchpanel/channels/linux/mark_decoder.hpp"

namespace tp {

namespace {
constexpr std::uint8_t mark = 0xFF;
} // namespace

void MarkDecoder::decode(std::string_view raw, std::vector<ReceivedByte>& out) {
    for (const char c : raw) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (m_state) {
        case State::data:
            if (byte == mark) {
                m_state = State::after_mark;
            } else {
                out.push_back({byte, false});
            }
            break;
        case State::after_mark:
            if (byte == mark) {
                out.push_back({mark, false});
                m_state = State::data;
            } else if (byte == 0) {
                m_state = State::after_mark_zero;
            } else {
                // The 255 before this byte was held back without output, so it is due now: 255, 65
                // gives both bytes, neither with an error.
                out.push_back({mark, false});
                out.push_back({byte, false});
                m_state = State::data;
            }
            break;
        case State::after_mark_zero:
            // A break arrives as byte 0 with the error, like a framing error.
            out.push_back({byte, true});
            m_state = State::data;
            break;
        }
    }
}

} // namespace tp
