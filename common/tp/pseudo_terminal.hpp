#pragma once
// PseudoTerminal: one pseudo-terminal pair made by a tool (the demo, the sim)
// or a test. The maker keeps the master side; the program under test or
// under the tool opens the slave side by its path (as a serial port, or as
// its terminal). Closing the master is what an unplugged adapter or a closed
// terminal window looks like from the slave.
//
// The slave's settings are chosen once, at creation, and stay with the pair
// until a program changes them: `as_made` leaves them as the kernel makes
// them (line editing, echo); `raw` for a serial port that the terminal
// programs itself, so that bytes written before it has set the line up are
// neither echoed nor cooked; `listening` for a person at a shell: raw, but
// incoming CR shown as a line end, so `cat` shows the terminal's lines one
// below the other and `printf 'SCR4\r'` reaches the terminal byte for byte.
// The master is closed on exec, and blocking until make_nonblocking().
//
// Writes write everything (the one write loop, tp/write_all.hpp), waiting
// at most the time given while the master is full, and reads wait at most
// the time given: nobody hangs on a pair. A call that the system refuses
// throws std::system_error.
//
// Only the tools and the tests make pairs; no program does.

#include "tp/unique_fd.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tp {

enum class SlaveSettings { as_made, raw, listening };

class PseudoTerminal {
  public:
    // `ptmx` names the multiplexer of another devpts instance (a
    // container's, seen through /proc/PID/root); the slave's path is then
    // its pts directory's. Empty: the machine's own /dev/ptmx.
    explicit PseudoTerminal(SlaveSettings settings = SlaveSettings::as_made,
                            const std::string& ptmx = {});

    int master() const { return m_master.get(); }
    bool open() const { return m_master.valid(); }
    const std::string& slave_path() const { return m_slave_path; }
    void close_master() { m_master.reset(); }
    // A descriptor of the slave side held by the maker (settings, window size).
    UniqueFd open_slave() const;
    void set_window_size(int columns, int rows) const;
    // Reads and writes on the master return at once (EAGAIN) from now on.
    void make_nonblocking() const;

    // True while some program holds the slave side open. A pair made `raw`
    // or `listening` reports no holder until the first program opens it; one
    // made `as_made` has never been opened, which the kernel does not report.
    bool slave_open() const;
    // True while the slave is set up the way touchpanel programs its ports
    // (raw, modem lines ignored, line errors marked): the terminal holds it.
    bool programmed_as_port() const;

    // Writes all of `bytes`; throws when the master cannot take them within
    // `limit`.
    void write(std::string_view bytes,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Reads until `count` bytes came, the slave side went, or `limit` passed.
    std::string read(std::size_t count,
                     std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
    // Reads whatever arrives until nothing more comes for `quiet`.
    std::string
    read_available(std::chrono::milliseconds quiet = std::chrono::milliseconds(50)) const;
    // Reads what arrives first, waiting at most `within` for it.
    std::string read_some(std::chrono::milliseconds within) const;

  private:
    UniqueFd m_master;
    std::string m_slave_path;
};

} // namespace tp
