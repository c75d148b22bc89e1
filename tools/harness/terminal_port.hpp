#pragma once
// TerminalPort: the demo's or the sim's end of one of the terminal's serial ports, a
// pseudo-terminal whose slave the terminal opens as its port.
//
// The master runs in packet mode, so besides the bytes the terminal sends it
// reports each time the terminal throws away its unread input. The terminal
// does that when it opens a port and twice around every screen it shows
// (once when it suspends its ports for the pop-up utility, once when it takes
// them back), which is how the scripted host knows that a screen has been
// drawn and that the port listens again: a real host has to guess with a
// pause. Two such events close together can come as one report, so a caller
// waiting for the second must also give up after a while.
//
// `receive` never blocks; a port that nobody holds simply has nothing.
// Creating the pair throws std::system_error (see PseudoTerminal).

#include "tp/pseudo_terminal.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace tp::harness {

class TerminalPort {
  public:
    TerminalPort();

    const std::string& slave_path() const { return m_pty.slave_path(); }
    int master() const { return m_pty.master(); }

    // The bytes the terminal has sent since the last call.
    std::string receive();
    // Writes to the terminal; false when the bytes could not all go.
    bool send(std::string_view bytes);

    // How many input flushes of the terminal have been seen so far.
    std::uint64_t flushes() const { return m_flushes; }
    // True while the terminal holds the port with its own settings.
    bool held_by_terminal() const { return m_pty.slave_open() && m_pty.programmed_as_port(); }
    bool slave_open() const { return m_pty.slave_open(); }

  private:
    PseudoTerminal m_pty;
    std::uint64_t m_flushes = 0;
};

} // namespace tp::harness
