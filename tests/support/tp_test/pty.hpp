#pragma once
// Pty: a pseudo-terminal made by a test. The test keeps the master side;
// the slave's path is what the program under test opens (as a serial port,
// or as its terminal). Closing the master is what an unplugged adapter or a
// closed terminal window looks like from the slave.
//
// Writes write everything, waiting while the terminal's buffer is full, and
// reads wait at most the time given: a test never hangs on a pty. Making one
// throws std::runtime_error when the system has none to give.

#include "tp/unique_fd.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tp::test {

using namespace std::chrono_literals;

// How the slave's settings are left: as the kernel makes them (line
// editing, echo), or raw from the start, so that bytes written before the
// program has set the line up are neither echoed nor cooked.
enum class PtySettings { as_made, raw };

class Pty {
  public:
    // `ptmx` names the multiplexer of another devpts instance (a
    // container's, seen through /proc/PID/root); the slave's path is then
    // its pts directory's. Empty: the machine's own /dev/ptmx.
    explicit Pty(PtySettings settings = PtySettings::as_made, const std::string& ptmx = {});

    int master() const { return m_master.get(); }
    bool open() const { return m_master.valid(); }
    const std::string& slave_path() const { return m_slave_path; }
    void close_master() { m_master.reset(); }
    // A descriptor of the slave side held by the test (settings, window size).
    UniqueFd open_slave() const;
    void set_window_size(int columns, int rows) const;
    // Reads and writes on the master return at once (EAGAIN) from now on.
    void make_nonblocking() const;

    // Writes all of `bytes`; throws when the master cannot take them within
    // `limit`.
    void write(std::string_view bytes, std::chrono::milliseconds limit = 10s) const;
    // Reads until `count` bytes came, the slave side went, or `limit` passed.
    std::string read(std::size_t count, std::chrono::milliseconds limit = 5s) const;
    // Reads whatever arrives until nothing more comes for `quiet`.
    std::string read_available(std::chrono::milliseconds quiet = 50ms) const;
    // Reads what arrives first, waiting at most `within` for it.
    std::string read_some(std::chrono::milliseconds within) const;

  private:
    UniqueFd m_master;
    std::string m_slave_path;
};

} // namespace tp::test
