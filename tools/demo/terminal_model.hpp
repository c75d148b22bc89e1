#pragma once
// TerminalModel: what the terminal is waiting for, worked out from the
// conversation alone, so that the demo can tell a person who has taken the
// host over what the terminal expects next.
//
// It follows the terminal's main loop and its two dialogs step by step: fed
// every byte the host sends and every line the terminal sends to the host,
// it knows whether the terminal is idle, waits for a host line, for the
// prompt after SCR1, for host text and its EOT after SCR3, for the
// acknowledge button or for a key on the keypad. Where the loop does what a
// person may not expect (a SCR1 that asks for no key, a key request that
// waits for the next host line) it leaves a note saying why.
//
// The terminal's own lines put the model right whenever it has lost its
// place (bytes sent while a screen was drawn are lost to the terminal, and
// the model cannot see that): a relayed message comes only from the idle
// loop, a key code only from the keypad, READY and A only from the text
// dialog. Nothing here does I/O or fails.

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace tp::demo {

enum class TerminalWait { idle, host_line, prompt_line, host_text, acknowledge, keypad };

// What the terminal waits for, as the host's side of the demo says it.
std::string_view wait_text(TerminalWait wait);

class TerminalModel {
  public:
    // Bytes the host sent, in order.
    void host_sent(std::string_view bytes);
    // A line the terminal sent to the host (without its carriage return).
    void terminal_sent(std::string_view line);

    TerminalWait wait() const { return m_wait; }
    // The notes left since the last call, oldest first.
    std::vector<std::string> take_notes();

  private:
    enum class Routine { pass, prompt_dialog, text_dialog };
    struct Frame {
        Routine routine;
        int step = 0;
    };

    void host_line(std::string line);
    void give_line(std::string line);
    void run();
    void run_pass(Frame& frame);
    void run_prompt_dialog(Frame& frame);
    void run_text_dialog(Frame& frame);
    void dispatch();
    void wait_for(TerminalWait wait, Frame& frame, int resume_step);
    void resume();
    void restart(std::vector<Frame> frames);

    std::vector<Frame> m_frames;
    bool m_waiting = true;
    TerminalWait m_wait = TerminalWait::idle;
    std::string m_host_line;
    bool m_keypad_pending = false;
    std::string m_partial;
    std::deque<std::string> m_queued;
    std::vector<std::string> m_notes;
};

} // namespace tp::demo
