#pragma once
// DemoDriver: everything around the terminal in the demo. It stands for the
// host on the terminal's host port and for the auxiliary device on its
// auxiliary port (both pseudo-terminals), simulates the touch panel behind
// the POINT FIFO, and plays the scripted conversation.
//
// In the demo's directory it makes POINT and the control FIFO, then writes
// the file "ports" (three lines: the host port, the auxiliary port, and the
// pseudo-terminal where a person can take the host over) for the launcher,
// and waits until the terminal holds both ports before the script starts.
//
// A person can take the host over at any time: from another window through
// that third pseudo-terminal (whatever the terminal sends on its host port is
// copied there, whatever is written there goes to the terminal byte for
// byte), or by typing into the driver's own window when it is a terminal (a
// line and Enter sends the line and a carriage return; Ctrl+D on an empty
// line sends EOT). Either ends the script. Everything the host sends and
// receives is logged on standard output, control bytes written as escapes.
//
// A touch on the panel by hand (a key or a click on the terminal's window)
// is the touch the script waits for when it waits for one; at any other
// step it hands the host over as typed bytes do.
//
// Once the script has ended (taken over, complete or given up), the log says
// what the terminal waits for after each exchange (a host line, the prompt,
// host text and EOT, OK, a key on the keypad) and why where the terminal's
// loop surprises (TerminalModel).
//
// When the terminal has let go of its host port for a second after holding
// it, it has stopped (its notice is on the screen and it waits for a key):
// the driver ends the script, writes one line to the file "result" and
// makes the file "stopped" in the directory, and carries on until a stop is
// requested (SIGINT, SIGTERM, SIGHUP; the launcher sends SIGHUP when the
// terminal has ended). `run` then writes "result" once more and returns 0,
// or 1 when the script failed. The result names how the script went and,
// from the terminal's trace file when one is given, how the terminal
// stopped (demo_summary.hpp).

#include "tools/demo/control_input.hpp"
#include "tools/demo/demo_summary.hpp"
#include "tools/demo/host_script.hpp"
#include "tools/demo/terminal_model.hpp"
#include "tools/harness/line_collector.hpp"
#include "tools/harness/simulated_panel.hpp"
#include "tools/harness/terminal_port.hpp"
#include "tp/escaped_bytes.hpp"
#include "tp/pseudo_terminal.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tp::demo {

using namespace tp::harness;

struct DriverOptions {
    std::string directory;
    std::string trace; // the terminal's trace file; empty: none
    unsigned rounds = 0;
    ScriptTiming timing;
};

class DemoDriver final : private ScriptWorld {
  public:
    explicit DemoDriver(DriverOptions options);
    int run();

  private:
    // ScriptWorld
    void send_host(std::string_view bytes) override;
    void send_aux(std::string_view bytes) override;
    std::uint64_t host_flushes() const override { return m_host.flushes(); }
    std::uint64_t aux_flushes() const override { return m_aux.flushes(); }
    SimulatedPanel& panel() override { return m_panel; }
    void note(std::string_view text) override;

    std::vector<std::string> header() const;
    // Shows the header; on a terminal it stays on the top rows.
    void show_header() const;
    void write_ports_file() const;
    void write_result() const;
    std::string result_line() const;
    std::optional<std::string> terminal_stop() const;
    void wait_for_input() const;
    void pump(Clock::time_point now);
    void take_host_output();
    void take_aux_output();
    void take_user_pty();
    void take_keyboard();
    void take_control(Clock::time_point now);
    void by_hand(std::string_view bytes, std::string_view where);
    void touch_by_hand(Clock::time_point now);
    bool host_is_by_hand() const;
    void say_what_the_terminal_waits_for(bool always);
    bool terminal_stopped(Clock::time_point now);
    void mark_stopped();
    std::string script_end_text() const;
    ScriptEnd m_script_end_kind = ScriptEnd::own;
    void log(std::string_view who, std::string_view bytes) const;

    DriverOptions m_options;
    TerminalPort m_host;
    TerminalPort m_aux;
    PseudoTerminal m_user;
    SimulatedPanel m_panel;
    ControlInput m_control;
    LineCollector m_host_lines;
    LineCollector m_aux_lines;
    std::optional<HostScript> m_script;
    bool m_keyboard = false;
    bool m_screen = false;
    bool m_terminal_seen = false;
    bool m_stop_marked = false;
    std::optional<Clock::time_point> m_script_start;
    std::optional<Clock::time_point> m_tap_release;
    std::optional<Clock::time_point> m_host_closed_since;
    bool m_script_end_written = false;
    TerminalModel m_model;
    std::optional<TerminalWait> m_wait_said;
};

} // namespace tp::demo
