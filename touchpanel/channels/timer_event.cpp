/*
 * Counts down by the difference between tick readings and runs the handler on the caller's stack,
 * inside `poll`. An occurrence passes from the countdown to the due mark, then to pending, then to
 * the handler; `off` drops it at either mark.
 */
#include "touchpanel/channels/timer_event.hpp"

#include "touchpanel/channels/fault.hpp"

namespace tp {

TimerEvent::Ticks TimerEvent::period_ticks(std::int32_t seconds) {
    const auto n = static_cast<Ticks>(seconds);
    // Whole-number arithmetic: (n + 2) / 5 is n / 5 rounded to the nearest, so 3 s gives 54 + 1 =
    // 55 ticks.
    return 18 * n + (n + 2) / 5;
}

void TimerEvent::set(std::int32_t seconds, std::function<void()> handler, Ticks now) {
    if (seconds < 1 || seconds > max_period_seconds) {
        throw Fault(fault_code::illegal_function_call);
    }
    // Time already gone is counted against the old period first; the new one then starts in full
    // at `now`.
    advance(now);
    m_handler = std::move(handler);
    m_period = period_ticks(seconds);
    m_countdown = m_period;
}

void TimerEvent::on(Ticks now) {
    advance(now);
    if (m_state == State::off) {
        m_countdown = m_period;
        m_last = now;
        m_state = State::on;
    }
}

void TimerEvent::off() {
    m_state = State::off;
    m_due = false;
    m_pending = false;
}

void TimerEvent::advance(Ticks now) {
    const Ticks elapsed = now > m_last ? now - m_last : 0;
    m_last = now;
    if (!counting() || elapsed == 0 || m_period == 0) {
        return;
    }
    if (elapsed < m_countdown) {
        m_countdown -= elapsed;
        return;
    }
    // With a period of 18, a countdown of 5 and 30 ticks elapsed, 25 lie beyond and 25 % 18 = 7,
    // so 11 remain.
    const Ticks beyond = elapsed - m_countdown;
    m_countdown = m_period - beyond % m_period;
    m_due = true;
}

void TimerEvent::pause(Ticks now) {
    advance(now);
    m_paused = true;
}

void TimerEvent::resume(Ticks now) {
    // Moving the last reading without counting is what leaves the paused ticks out.
    m_last = now;
    m_paused = false;
}

void TimerEvent::poll(Ticks now, Serving serving) {
    advance(now);
    if (m_due) {
        m_due = false;
        if (m_state != State::off) {
            m_pending = true;
        }
    }
    // `m_serving` keeps the handler from nesting even when it switches the
    // event off and on again, which leaves the state on while it runs.
    if (!m_pending || m_state != State::on || serving == Serving::held_back || !m_handler ||
        m_serving) {
        return;
    }
    m_pending = false;
    m_state = State::held;
    m_serving = true;
    // A destructor does this so that a handler that throws also releases the event. An `off`
    // called by the handler stands, since only `held` turns back to `on`.
    struct Release {
        TimerEvent& timer;
        ~Release() {
            timer.m_serving = false;
            if (timer.m_state == State::held) {
                timer.m_state = State::on;
            }
        }
    } release{*this};
    m_handler();
}

} // namespace tp
