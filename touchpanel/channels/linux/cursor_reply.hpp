#pragma once
// Reads the terminal's answer to the cursor position query (ESC [ 6 n):
// ESC [ row ; column R, with row and column counted from 1.
//
// Bytes are fed one at a time; anything that is not part of a well-formed
// answer (keys typed meanwhile, other replies) is skipped, and an ESC always
// starts a new answer. Numbers are capped so that no input can overflow
// them. Pure; cannot fail.

#include "touchpanel/channels/console_model.hpp"

#include <cstdint>
#include <optional>

namespace tp {

class CursorReplyParser {
  public:
    // The position once `byte` completes an answer.
    std::optional<CursorPosition> feed(std::uint8_t byte);

  private:
    enum class State { idle, escape, row, column };
    State m_state = State::idle;
    int m_row = 0;
    int m_column = 0;
    bool m_digits = false;
};

} // namespace tp
