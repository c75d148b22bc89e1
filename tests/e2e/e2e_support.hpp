#pragma once
// Support for end-to-end tests: the real programs run on pseudo-terminals and
// FIFOs made by the test, with the console read through a real terminal
// (tmux), never through the project's own screen model.
//
// A `Rig` makes a temporary working directory with the POINT FIFO, two
// pseudo-terminals standing for the host and the auxiliary device, and a bin
// directory that comes first on PATH; `Tmux` runs a program in a detached
// 80x25 tmux pane on a private server and reads its screen. Every wait has a
// deadline: a test never hangs, it fails with what it saw.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tp::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where the programs under test were built (build/bin).
std::string program_dir();
std::string source_dir();

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// The master side of a pseudo-terminal; the slave is left in raw mode for
// the program under test to open by its path.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave_path() const { return m_slave_path; }
    int master() const { return m_master; }
    void write(std::string_view bytes);
    // Everything readable within `wait`, appended to what was read before.
    const std::string& read_for(std::chrono::milliseconds wait);
    // Reads until the received text contains `needle` or the deadline passes.
    bool read_until(std::string_view needle, std::chrono::milliseconds deadline = 5000ms);
    const std::string& received() const { return m_received; }
    void clear_received() { m_received.clear(); }
    // True once a program has opened and programmed the slave as a serial
    // port (raw, with framing errors marked).
    bool configured_by_program() const;
    void close_master();

  private:
    int m_master = -1;
    std::string m_slave_path;
    std::string m_received;
};

class Tmux {
  public:
    Tmux();
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Runs `command` (a shell command line) in the 80x25 pane, in `cwd`, with
    // `env` added to the environment.
    void start(const std::string& command, const std::string& cwd,
               const std::map<std::string, std::string>& env = {});
    std::vector<std::string> screen() const;   // 25 rows, trailing blanks cut
    std::string row(int number) const;          // 1-based
    std::pair<int, int> cursor() const;         // 1-based row, column
    void send_keys(const std::vector<std::string>& keys) const;
    bool dead() const;
    std::optional<int> exit_status() const;
    bool bell_seen() const;
    std::string title() const;
    std::optional<int> pane_pid() const;
    bool wait_for(const std::function<bool(const std::vector<std::string>&)>& ready,
                  std::chrono::milliseconds deadline = 5000ms) const;
    bool wait_for_text(std::string_view text, std::chrono::milliseconds deadline = 5000ms) const;
    bool wait_for_exit(std::chrono::milliseconds deadline = 5000ms) const;
    std::string dump() const;

  private:
    std::string tmux(const std::string& args) const;
    std::string m_socket;
};

// The usual set-up of a terminal run: a working directory with POINT, the
// two ports, POP on PATH (the real one by default).
struct Rig {
    TempDir dir;
    Pty host;
    Pty auxiliary;
    std::string point_path;
    std::string bin_dir;
    int point_writer = -1;

    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    std::map<std::string, std::string> environment() const;
    // Replaces POP on PATH with a shell script body (it gets "$@").
    void use_pop_script(const std::string& body);
    // Opens the FIFO's write end (the terminal's start-up waits for it).
    void open_point_writer();
    void touch(std::string_view report);
    void close_point_writer();
    // Starts touchpanel in the pane and waits until both ports are open.
    bool start_terminal(Tmux& tmux, const std::map<std::string, std::string>& extra_env = {});
    std::string file(const std::string& name) const;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view text, bool executable = false);
std::string shell_quote(std::string_view text);

} // namespace tp::e2e
