// The two dialogs that carry host data besides a screen name: the prompt line
// of "SCR1" and the text pass-through of "SCR3".

#include "touchpanel/terminal.hpp"

#include <limits>

namespace tp {

namespace {

constexpr int prompt_row = 23;
constexpr char end_of_text = 4;

// The count of waiting bytes as the pass-through holds it: a signed 16-bit
// number, fault 6 when it does not fit.
std::int16_t narrow_count(std::int32_t count) {
    if (count > std::numeric_limits<std::int16_t>::max() ||
        count < std::numeric_limits<std::int16_t>::min()) {
        throw Fault(fault_code::overflow);
    }
    return static_cast<std::int16_t>(count);
}

} // namespace

void Terminal::run_prompt_dialog() {
    Routine r = routine();
    TerminalState& s = m_state;
    r.step(checkpoint::prompt_dialog);
    s.keypad_pending = false;
    r.step(checkpoint::prompt_dialog);
    read_host_line();
    r.step(checkpoint::prompt_dialog);
    m_channels.move_cursor(prompt_row, 1);
    r.step(checkpoint::prompt_dialog);
    show_screen("SCR1");
    r.step(checkpoint::prompt_dialog);
    m_channels.print_text(s.host_line, LineEnd::end);
    r.step(checkpoint::prompt_dialog);
    s.keypad_pending = true;
    r.step(checkpoint::prompt_dialog);
}

void Terminal::run_text_dialog() {
    Routine r = routine();
    r.step(checkpoint::dispatcher);
    pass_text_through();
    r.step(checkpoint::dispatcher);
    run_acknowledge_button();
    r.step(checkpoint::dispatcher);
    read_host_line();
    r.step(checkpoint::dispatcher);
    dispatch_screen_command();
    r.step(checkpoint::dispatcher);
}

void Terminal::pass_text_through() {
    Routine r = routine();
    ByteString text_chunk;
    r.step(checkpoint::text_pass_through);
    show_screen("SCR3");
    r.step(checkpoint::text_pass_through);
    m_channels.send_line(host_channel, "READY");
    for (;;) {
        r.step(checkpoint::text_pass_through);
        while (m_channels.input_empty(host_channel)) {
            // Sleep until the host sends; each wake-up is the step again.
            m_channels.wait_for_input({host_channel});
            r.step(checkpoint::text_pass_through);
            if (m_channels.hung_up(host_channel)) {
                // The host is gone: its read reports it (Fault 57).
                text_chunk = m_channels.read_chars(host_channel, 1);
            }
        }
        r.step(checkpoint::text_pass_through);
        const std::int16_t waiting = narrow_count(m_channels.chars_waiting(host_channel));
        r.step(checkpoint::text_pass_through);
        text_chunk = m_channels.read_chars(host_channel, waiting);
        r.step(checkpoint::text_pass_through);
        if (!text_chunk.empty() && text_chunk.front() == end_of_text) {
            return;
        }
        r.step(checkpoint::text_pass_through);
        remove_line_feeds(text_chunk);
        r.step(checkpoint::text_pass_through);
        m_channels.print_text(text_chunk, LineEnd::none);
    }
}

} // namespace tp
