#pragma once
// Decides which touch report to write and when, so that the terminal always
// reads the panel's present state and never a backlog.
//
// - A change of state (a touch, a move to another cell, a release) is due at
//   once. A finger held still, or moving within one cell, gives nothing.
// - While the panel is released, "0" is due again every `idle_repeat` (a
//   quarter second), so a reader waiting for "0" or between two reads always
//   gets one soon.
// - At most one report is ever unread: the caller says whether its reader is
//   still behind (has not taken the last report whole) before it writes. When
//   it is, nothing is written; the report is kept as "the present state",
//   which later changes replace, and is tried again after `busy_retry` (after
//   `idle_repeat` for a mere repeat of "0"). A touch made and lifted while
//   the reader was behind is therefore never delivered: it was not the state
//   when the reader came to read.
// Time comes in from the caller; nothing here does I/O or fails.

#include "pointd/input_event.hpp"
#include "pointd/touch_report.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace pointd {

struct ReportTiming {
    std::chrono::milliseconds idle_repeat{250};
    std::chrono::milliseconds busy_retry{10};
};

enum class Reader { caught_up, behind };

class ReportScheduler {
  public:
    explicit ReportScheduler(ReportTiming timing = {});

    // The panel's present state; the latest one counts.
    void set_state(const PanelState& state);
    const PanelState& state() const { return m_state; }

    // True when a report should be written at `now` if the reader allows.
    bool report_due(TimePoint now) const;

    // The report to write now, or nothing when none is due or the reader is
    // behind. A returned report counts as written.
    std::optional<std::string> take_report(TimePoint now, Reader reader);

    // The write of the report just taken did not happen; it is due again.
    void report_not_written(TimePoint now);

    // When to call `take_report` next, or nothing when only a new state can
    // make a report due.
    std::optional<TimePoint> next_deadline(TimePoint now) const;

  private:
    bool change_pending() const;
    TimePoint repeat_base() const;

    ReportTiming m_timing;
    PanelState m_state;
    std::optional<PanelState> m_sent;
    TimePoint m_sent_at{};
    std::optional<TimePoint> m_blocked_at;
};

} // namespace pointd
