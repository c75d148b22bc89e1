#pragma once
// PseudoTerminal: one pseudo-terminal pair made by the demo or the sim. The
// maker keeps the master side; a program opens the slave side by its path.
//
// The slave's settings are chosen once, at creation, and stay with the pair
// until a program changes them: `raw` for a serial port that the terminal
// programs itself (nothing echoed or cooked before it does), `listening` for
// a person at a shell: no echo, no line editing or signal characters, output
// passed as written, and incoming CR shown as a line end, so `cat` shows the
// terminal's lines one below the other and `printf 'SCR4\r'` reaches the
// terminal byte for byte. The master is non-blocking and closed on exec.
//
// Creating a pair that the system refuses throws std::system_error.

#include "tp/unique_fd.hpp"

#include <string>

namespace tp::harness {

enum class SlaveMode { raw, listening };

class PseudoTerminal {
  public:
    explicit PseudoTerminal(SlaveMode mode);

    int master() const { return m_master.get(); }
    const std::string& slave_path() const { return m_slave_path; }
    // True while some program holds the slave side open.
    bool slave_open() const;
    // True while the slave is set up the way touchpanel programs its ports
    // (raw, modem lines ignored, line errors marked): the terminal holds it.
    bool programmed_as_port() const;

  private:
    UniqueFd m_master;
    std::string m_slave_path;
};

} // namespace tp::harness
