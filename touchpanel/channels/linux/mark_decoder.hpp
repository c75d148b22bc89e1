#pragma once
// Undoes the kernel's marking of received bytes on a serial port.
//
// The port runs with INPCK and PARMRK and without IGNPAR, IGNBRK, BRKINT
// and ISTRIP, so the line discipline hands over a byte received with a
// framing or parity error as 255, 0, byte; a break as 255, 0, 0; and a real
// byte 255 as 255, 255. The decoder turns that stream back into bytes, each
// with a flag saying whether it arrived with a line error, and keeps its
// state across reads, since a marked sequence may be split between two.
// Anything after 255 that is neither 0 nor 255 cannot come from the kernel;
// it is passed on as the plain bytes. Pure; cannot fail.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tp {

struct ReceivedByte {
    std::uint8_t byte = 0;
    bool line_error = false;
    bool operator==(const ReceivedByte&) const = default;
};

class MarkDecoder {
  public:
    // Appends the decoded bytes of `raw` to `out`.
    void decode(std::string_view raw, std::vector<ReceivedByte>& out);
    void reset() { m_state = State::data; }
    // Whether `raw` decodes to itself, every byte without an error: no mark
    // in it and none begun before it.
    bool plain(std::string_view raw) const {
        return m_state == State::data && raw.find('\xff') == std::string_view::npos;
    }

  private:
    enum class State { data, after_mark, after_mark_zero };
    State m_state = State::data;
};

} // namespace tp
