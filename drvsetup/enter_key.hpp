#pragma once
// Decides, byte by byte, what the keys read during an Enter wait mean.
//
// Enter is a carriage return (13). On input that is not a terminal a line
// feed counts as Enter too, and so does the end of the input, so that
// scripted installs never hang. Every other key is ignored, and a key that
// arrives as an escape sequence (an arrow key's ESC [ A, ESC O A, Alt plus a
// key as ESC and the key) is ignored whole; a control byte never belongs to
// a sequence, so Escape followed by Enter is Enter. On a terminal the break key (the
// terminal's interrupt character, usually Ctrl+C) ends the wait as a break,
// and the end of input (a hang-up) ends it as a hang-up.
//
// Pure: no reads, no state beyond the current escape sequence.

namespace drvsetup {

enum class KeySource { terminal, stream };

enum class KeyVerdict { ignored, enter, break_key, hang_up };

class EnterKeyFilter {
  public:
    // `break_char` is the terminal's interrupt character, or -1 for none.
    EnterKeyFilter(KeySource source, int break_char) : m_source(source), m_break_char(break_char) {}

    KeyVerdict feed(unsigned char byte);
    KeyVerdict end_of_input() const;

  private:
    enum class State { ground, escape, control_sequence, single_shift };

    KeyVerdict in_ground(unsigned char byte);

    KeySource m_source;
    int m_break_char;
    State m_state = State::ground;
};

} // namespace drvsetup
