#pragma once
// The sim's run, inside: the Sim object that SimRunner (sim_runner.hpp)
// makes for one run. Its input and output side (the terminal's process, its
// ports, console and panel, the links, the user's window, the report) is in
// sim_runner.cpp; the script's steps played against what it sees, in
// sim_steps.cpp. Only those two files include this header.

#include "tools/sim/sim_runner.hpp"

#include "tools/harness/simulated_panel.hpp"
#include "tools/harness/terminal_port.hpp"
#include "tools/sim/byte_lines.hpp"
#include "tools/sim/linked_pty.hpp"
#include "tools/sim/screen_model.hpp"
#include "tools/sim/stop_notice.hpp"
#include "tools/sim/terminal_process.hpp"
#include "tools/sim/user_window.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tp::sim {

using harness::Clock;

// A duration as a script writes it: "2s", "500ms".
std::string seconds_text(Duration limit);
// Bytes escaped between double quotes, for the log and the report.
std::string quoted_text(std::string_view bytes);

// The work directory: made private (mode 0700), removed with what is in it.
class WorkDirectory {
  public:
    WorkDirectory();
    ~WorkDirectory();
    WorkDirectory(const WorkDirectory&) = delete;
    WorkDirectory& operator=(const WorkDirectory&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

class Sim {
  public:
    Sim(const SimOptions& options, std::ostream& report);
    int run();

  private:
    enum class Outcome { pending, held, failed };

    void start_terminal();
    void wait_for_input();
    void pump(Clock::time_point now);
    void take_console();
    void look_for_stop();
    void take_host();
    void take_aux();
    void take_window(Clock::time_point now);
    void log(std::string_view who, std::string_view what);
    void write_console(std::string_view bytes);

    bool started(Clock::time_point now);
    Outcome run_step(const Step& step, Clock::time_point now);
    Outcome try_step(const Step& step, Clock::time_point now);
    std::string timed_out(const Step& step) const;
    Outcome expect_line(std::deque<std::string>& lines, const Step& step, std::string_view who);
    Outcome touch(const Step& step, harness::Cell cell);
    Outcome expect_stop(const Step& step);
    Outcome fail(const Step& step, const std::string& why);
    void warn(const Step& step, const std::string& why);
    void make_fault(const Step& step);
    void host_sent(std::string_view bytes);
    void deliver_to_links();
    int play();
    void answer_stop();
    void press_key_for_stop(Clock::time_point now);
    void show_failure(const std::string& headline);

    const SimOptions& m_options;
    std::ostream& m_report;
    WorkDirectory m_dir;
    // Each goes (reset) when the script makes it go away: close-point,
    // hang-up-host, hang-up-aux.
    std::optional<harness::SimulatedPanel> m_panel;
    std::optional<harness::TerminalPort> m_host{std::in_place};
    std::optional<harness::TerminalPort> m_aux{std::in_place};
    PseudoTerminal m_console;
    std::optional<LinkedPty> m_host_link;
    std::optional<LinkedPty> m_aux_link;
    std::optional<TerminalProcess> m_terminal;
    std::optional<UserWindow> m_window;
    ScreenModel m_screen;

    ByteLines m_to_host_cut;
    ByteLines m_from_host_cut;
    ByteLines m_from_aux_cut;
    ByteLines m_to_aux_cut;
    std::deque<std::string> m_to_host;   // lines the terminal sent to the host, not yet expected
    std::deque<std::string> m_from_host; // lines the host sent to the terminal, not yet expected
    std::deque<std::string> m_log;
    Clock::time_point m_start = Clock::now();

    std::optional<Clock::time_point> m_ports_held_at;
    bool m_script_running = false;
    std::size_t m_index = 0;
    Clock::time_point m_step_start{};
    bool m_step_begun = false;
    int m_touch_phase = 0;
    std::uint64_t m_reports_at_step = 0;
    std::uint64_t m_bells_seen = 0;
    std::optional<StopNotice> m_stop;
    bool m_stop_answered = false;
    std::optional<Clock::time_point> m_host_closed_since;
    Clock::time_point m_next_key{};
    std::optional<Clock::time_point> m_tap_release;
    std::string m_failure;
    std::vector<std::string> m_warnings;
    // Bytes the host has sent so far, and the last of them.
    std::uint64_t m_host_bytes = 0;
    std::uint64_t m_host_bytes_at_step = 0;
    std::string m_last_from_host;
    Clock::time_point m_last_from_host_at{};
    // When bytes of the terminal last went to each link's other side.
    std::optional<Clock::time_point> m_host_link_written;
    std::optional<Clock::time_point> m_aux_link_written;
};

} // namespace tp::sim
