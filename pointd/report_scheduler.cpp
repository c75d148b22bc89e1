/*
 * Works out what is due by comparing the present state with the one last handed out.
 * `next_deadline` holds the whole rule, and `report_due` and `take_report` both go through it, so
 * the time to wake and the decision to write cannot disagree. A caller whose write fails calls
 * `report_not_written` after `take_report`.
 */
#include "pointd/report_scheduler.hpp"

#include <algorithm>

namespace pointd {

ReportScheduler::ReportScheduler(ReportTiming timing) : m_timing(timing) {}

void ReportScheduler::set_state(const PanelState& state) {
    m_state = state;
}

bool ReportScheduler::change_pending() const {
    // `m_sent` is empty before the first report, so a panel released from the start is still
    // reported at once.
    return !m_sent || *m_sent != m_state;
}

TimePoint ReportScheduler::repeat_base() const {
    // With an idle repeat of 250 ms, a "0" sent at 0 and blocked at 250 is next due at 500, not
    // again at once.
    return m_blocked_at ? std::max(m_sent_at, *m_blocked_at) : m_sent_at;
}

bool ReportScheduler::report_due(TimePoint now) const {
    const auto deadline = next_deadline(now);
    return deadline && *deadline <= now;
}

std::optional<TimePoint> ReportScheduler::next_deadline(TimePoint now) const {
    if (change_pending()) {
        return m_blocked_at ? *m_blocked_at + m_timing.busy_retry : now;
    }
    if (!m_state) {
        return repeat_base() + m_timing.idle_repeat;
    }
    return std::nullopt;
}

std::optional<std::string> ReportScheduler::take_report(TimePoint now, Reader reader) {
    if (!report_due(now)) {
        return std::nullopt;
    }
    if (reader == Reader::behind) {
        m_blocked_at = now;
        return std::nullopt;
    }
    m_sent = m_state;
    m_sent_at = now;
    m_blocked_at.reset();
    return touch_report(m_state);
}

void ReportScheduler::report_not_written(TimePoint now) {
    // With nothing counted as sent, the present state is a change again, so even a failed repeat
    // of "0" is retried after `busy_retry`.
    m_sent.reset();
    m_blocked_at = now;
}

} // namespace pointd
