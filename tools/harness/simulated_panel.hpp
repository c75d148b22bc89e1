#pragma once
// SimulatedPanel: the touch panel of the demo and the sim, writing touch reports into the
// POINT FIFO that the terminal reads.
//
// The panel has a state: released, or touched at one screen cell (column
// 1-80, row 1-25). Like a real panel driver it reports that state rather
// than a history: a change is reported at once, "0" is repeated every
// quarter second while nothing touches the panel (so a release wait always
// ends soon), and nothing is written while the terminal has not yet read the
// last report whole. A touch made and lifted while the terminal was not
// reading the panel is therefore never seen, as on the real device.
//
// A report is "0" or "T ccc rrr" (column in characters 3-5, row in 7-9),
// ended by CR LF. The FIFO is created here (mode 0600) and held open for
// reading and writing, so the terminal's open never waits and it never sees
// an end of file while the demo or the sim runs. Creating it throws std::system_error.

#include "tp/unique_fd.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace tp::harness {

using Clock = std::chrono::steady_clock;

struct Cell {
    int column = 1;
    int row = 1;
};

// "0" for a released panel, "T ccc rrr" for a touch.
std::string touch_report(const std::optional<Cell>& touch);

class SimulatedPanel {
  public:
    static constexpr std::chrono::milliseconds idle_repeat{250};

    explicit SimulatedPanel(const std::string& fifo_path);

    void touch(Cell cell);
    void release();
    bool touched() const { return m_state.has_value(); }

    // Writes what is due at `now`. Call it often.
    void service(Clock::time_point now);

    // How many reports the terminal has read whole so far: it grows only
    // while the terminal is reading the panel.
    std::uint64_t reports_taken() const { return m_taken; }
    // True once the terminal has read the report of the panel's present state.
    bool state_taken() const { return !m_change_due && !m_report_unread; }

  private:
    bool reader_behind() const;

    UniqueFd m_fifo;
    std::optional<Cell> m_state;
    bool m_change_due = true;
    bool m_report_unread = false;
    Clock::time_point m_last_report{};
    std::uint64_t m_taken = 0;
};

} // namespace tp::harness
