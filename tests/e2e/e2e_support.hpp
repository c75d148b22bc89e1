#pragma once
// Support for end-to-end tests: the real programs run on pseudo-terminals and
// FIFOs made by the test, with the console read through a real terminal
// (tmux), never through the project's own screen model.
//
// A `Rig` makes a temporary working directory with the POINT FIFO, two
// pseudo-terminals standing for the host and the auxiliary device, a bin
// directory that comes first on PATH (with the real POP, or a script in its
// place), and a private tmux server with one 80x25 pane. The terminal runs in
// the pane under `e2e_launch`, which records the pane's terminal settings
// before and after, the exit status and any process left running.
//
// Every wait has a deadline: a test never hangs, it fails with what it saw.
// Deadlines are generous (the suite also runs under sanitizers on a loaded
// machine); a wait that succeeds returns as soon as its condition holds.

#include "tp_test/files.hpp"
#include "tp_test/pty.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::read_file_or_empty;
using test::Screen;
using test::shell_quote;
using test::TempDir;
using test::write_file;

// The default deadline of a wait that is expected to succeed.
inline constexpr std::chrono::milliseconds deadline = 10s;

// Where the programs under test were built (build/bin), and the checkout.
std::string program_dir();
std::string source_dir();

// How a new pseudo-terminal's slave is left for the program: raw (a serial
// line) or with the usual line editing (a terminal not yet set up).
enum class PtyMode { raw, cooked };

// The master side of a pseudo-terminal; the slave is left for the program
// under test to open by its path. Closing the master is what an unplugged
// serial adapter looks like to the program.
class Pty {
  public:
    // `ptmx`: another devpts instance's multiplexer (tp_test/pty.hpp).
    explicit Pty(PtyMode mode = PtyMode::raw, const std::string& ptmx = {});
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave_path() const { return m_pty.slave_path(); }
    void write(std::string_view bytes) { m_pty.write(bytes, deadline); }
    // Reads what arrives within `wait`, appended to what was read before.
    const std::string& read_for(std::chrono::milliseconds wait);
    // Reads what arrives first, waiting at most `within` for it.
    const std::string& read_some(std::chrono::milliseconds within);
    // Reads until the received bytes contain `needle` or the deadline passes.
    bool read_until(std::string_view needle, std::chrono::milliseconds within = deadline);
    const std::string& received() const { return m_received; }
    void clear_received() { m_received.clear(); }
    // The port's settings in the form of `stty -g`.
    std::string settings() const;
    // True while a program has the port programmed as a serial line.
    bool configured_by_program() const;
    // True while the terminal has neither line editing, echo nor signals.
    bool raw() const;
    void close_master() { m_pty.close_master(); }
    // The master's descriptor: settings made through it are the port's.
    int master_fd() const { return m_pty.master(); }

  private:
    test::Pty m_pty;
    std::string m_received;
};

// A private tmux server with one 80x25 pane (the test-support library's),
// and what the end-to-end tests ask of it besides the screen.
class Tmux : public test::TmuxPane {
  public:
    Tmux();

    // Runs `command` (a shell command line) in the pane, in `cwd`.
    void start(const std::string& command, const std::string& cwd) { run(command, cwd); }
    std::string row(int number) const; // 1-based
    // True once the program in the pane rang the bell (BEL) since the start
    // or the last clear_bell().
    bool bell_seen() const;
    void clear_bell() const;
    std::string title() const { return format("#{pane_title}"); }
    // Stops (true) or restarts the pane terminal's output, as XOFF and XON
    // from the terminal would.
    void stop_output(bool stop) const;
    // The terminal modes a program can leave changed: cursor shown, scroll
    // region, alternate screen, insert, origin and wrap modes, keypad modes.
    std::string modes() const;
    // What a fresh pane shows for modes().
    static constexpr const char* fresh_modes =
        "cursor 1 region 0-24 alternate 0 insert 0 origin 0 wrap 1 keypad 0 0";
    bool wait_for_row(int number, std::string_view text,
                      std::chrono::milliseconds within = deadline) const;
    bool wait_for_bell(std::chrono::milliseconds within = deadline) const;
};

// What the POP on PATH does besides drawing.
enum class PopMode {
    draw,          // records its argument, then draws with the real pop
    draw_and_hold, // records, draws, then waits until the test lets it go
};

// One run of the terminal: a working directory with POINT, the two ports, POP
// on PATH, the pane.
struct Rig {
    TempDir dir;
    Pty host;
    Pty auxiliary;
    Tmux pane;
    std::string point_path;
    std::string bin_dir;
    std::string state_dir;
    int point_writer = -1;
    // Shell commands the pane runs before the terminal (limits, say).
    std::string shell_setup;

    Rig();
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // The environment of the terminal: ports, PATH, screens, locale; nothing
    // else of the test's environment but the sanitizers' options.
    std::map<std::string, std::string> environment() const;
    // Replaces POP on PATH with a shell script body (it gets "$@").
    void use_pop_script(const std::string& body);
    // A POP that writes each screen name as a line to pop.log before drawing.
    void use_recording_pop(PopMode mode = PopMode::draw);
    std::vector<std::string> pop_calls() const;
    bool wait_for_pop_calls(std::size_t count, std::chrono::milliseconds within = deadline) const;
    // Ends the wait of a POP in draw_and_hold mode (this and later calls).
    void release_pop();

    // The pointing device: the test holds the FIFO's write end (when POINT
    // is the FIFO; a test may put something else there).
    void open_point_writer();
    void touch(std::string_view report);
    void close_point_writer();

    // Starts touchpanel in the pane with the environment (entries of `extra`
    // replace or add; an empty value removes, except for the two port
    // variables, where it throws std::invalid_argument: the terminal would
    // fall back to the machine's own serial ports) and `redirect` appended to
    // its command line, without waiting for anything.
    void launch(const std::map<std::string, std::string>& extra = {},
                const std::string& redirect = "");
    // Launches with POINT's writer open and waits until both ports are open
    // and the terminal sleeps in its idle wait.
    bool start(const std::map<std::string, std::string>& extra = {});
    // True once the terminal has programmed both ports.
    bool wait_ports_open(std::chrono::milliseconds within = deadline) const;

    std::optional<int> pid() const;
    // True once the terminal waits, with no time limit and no command
    // running, for outside input (a port, the pointing device, a key), seen
    // twice in a row: whatever was sent to it before has been dealt with as
    // far as it can be without more input. Right after a write the terminal
    // may not have woken yet: wait for an effect of the write first.
    bool wait_blocked(std::chrono::milliseconds within = deadline) const;
    // True once the terminal's open of the POINT FIFO waits for a writer.
    bool wait_for_writer_wait(std::chrono::milliseconds within = deadline) const;
    void send_signal(int signal_number) const;
    // CPU time the terminal has used so far, all threads, in seconds.
    double cpu_seconds() const;
    // True when the terminal uses (almost) no CPU over `window`: it waits
    // rather than spins.
    bool stays_idle(std::chrono::milliseconds window = 400ms) const;
    long resident_kib() const;

    // The launcher's records (e2e_launch.cpp).
    bool ended() const;
    bool wait_ended(std::chrono::milliseconds within = deadline) const;
    std::string status() const; // "exit 0", "signal 11", "" while running
    std::string tty_before() const;
    std::string tty_after() const;
    int left_running() const;
    // Presses `key` until the terminal has ended (a key wait discards keys
    // typed before it began, so one press might be thrown away).
    bool press_key_until_ended(const std::string& key = "x",
                               std::chrono::milliseconds within = deadline) const;

    std::string file(const std::string& name) const;
};

// The error report and its stop notice on the screen: "ERROR <code> AT LINE
// <checkpoint>" ending a row (which may begin with other text), a skipped
// row, the "No RESUME" notice at line 800, a skipped row, and the key prompt
// (the notice and the prompt may have older text behind them).
::testing::AssertionResult shows_fault_report(const Screen& rows, int code, int checkpoint);
// The stop notice alone for `message` (a fault that skips the report line).
::testing::AssertionResult shows_stop_notice(const Screen& rows, std::string_view message,
                                             int checkpoint);
// Index of the first row containing `text`, or -1.
int find_row(const Screen& rows, std::string_view text);

} // namespace tp::e2e
