/*
 * Runs the scripted conversation as a state machine that the driver polls. Each `service` call
 * refreshes the flush counts, then runs steps until one has to wait or the script leaves the
 * running state. Sending a line sets the baseline from which later steps judge whether the screen
 * has been shown and whether the panel is being read. Lines from the terminal reach the waiting
 * steps through a queue, and a touch by hand can move the script forward to its touch step. Once
 * failed, stopped or complete, it does not run again.
 */
#include "tools/demo/host_script.hpp"

#include "tools/harness/touch_keys.hpp"

namespace tp::demo {

namespace {

// The result is cut to whole milliseconds: 1.5 paces of 1500 ms are 2250 ms.
std::chrono::milliseconds paces(std::chrono::milliseconds pace, double count) {
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(pace.count()) * count));
}

bool waits_for_line(const Step& step) {
    return step.action == Action::expect_line || step.action == Action::touch_key;
}

} // namespace

// With a base of 4, a count of 6 settles at once, while a count of 5 settles only after staying
// unchanged for `merge`, in case a second flush is still to come.
bool HostScript::FlushWatch::settled(Clock::time_point now, std::chrono::milliseconds merge) const {
    return seen >= base + 2 || (seen == base + 1 && now - changed >= merge);
}

HostScript::HostScript(ScriptWorld& world, ScriptTiming timing, unsigned rounds)
    : m_world(world), m_timing(timing), m_rounds(rounds), m_steps(opening()) {}

void HostScript::host_line(const std::string& line) {
    // Lines that arrive at any other step are dropped here, so they cannot later be mistaken for
    // the answer to a waiting step.
    if (m_state == ScriptState::running && m_index < m_steps.size() &&
        waits_for_line(m_steps[m_index])) {
        m_lines.push_back(line);
    }
}

void HostScript::stop(std::string_view reason) {
    // The first ending stands: a stop after a failure or completion must not overwrite its state
    // or reason.
    if (m_state != ScriptState::running) {
        return;
    }
    m_world.panel().release();
    m_state = ScriptState::stopped;
    m_failure = std::string(reason);
    m_world.note("the scripted host stops: " + m_failure);
}

std::optional<std::size_t> HostScript::next_touch_step() const {
    // Captions, pauses and the wait for a screen pass while the terminal
    // already waits; anything the host sends or expects comes first.
    for (std::size_t i = m_index; i < m_steps.size(); ++i) {
        switch (m_steps[i].action) {
        case Action::touch_key:
            return i;
        case Action::note:
        case Action::pause:
        case Action::await_screen:
            continue;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool HostScript::operator_touched(Clock::time_point now) {
    if (m_state != ScriptState::running) {
        return false;
    }
    const std::optional<std::size_t> touch = next_touch_step();
    if (!touch) {
        return false;
    }
    // No report taken since the last send means the terminal has not begun to read the panel. The
    // touch still counts as handled, so the script keeps its place.
    if (m_world.panel().reports_taken() == m_reports_at_send) {
        m_world.note("the terminal is not reading the panel yet, so it does not see this touch; "
                     "the script goes on");
        return true;
    }
    m_index = *touch;
    // Marking the step as begun keeps `service` from restarting its clock, and `m_touching` makes
    // `touch_key` go straight to waiting for the key code.
    m_step_begun = true;
    m_step_start = now;
    m_touching = true;
    m_touched_by_hand = true;
    m_world.note("the operator touches the panel in the script's place");
    return true;
}

void HostScript::fail(std::string message) {
    m_world.panel().release();
    m_failure = std::move(message);
    m_state = ScriptState::failed;
    m_world.note("the scripted host gives up: " + m_failure);
}

void HostScript::service(Clock::time_point now) {
    // The counts are read once, before any step runs, so all steps of this call judge by the same
    // values.
    for (auto watch : {&m_host_flushes, &m_aux_flushes}) {
        const std::uint64_t count =
            watch == &m_host_flushes ? m_world.host_flushes() : m_world.aux_flushes();
        if (count != watch->seen) {
            watch->seen = count;
            watch->changed = now;
        }
    }
    // Steps that do not wait follow one another in the same call.
    while (m_state == ScriptState::running) {
        if (m_index == m_steps.size()) {
            load_next_round();
            continue;
        }
        // The clock starts when a step is first run, so patience and pauses are measured per step.
        if (!m_step_begun) {
            m_step_begun = true;
            m_step_start = now;
        }
        if (!run_step(m_steps[m_index], now)) {
            return;
        }
        next_step();
    }
}

void HostScript::next_step() {
    ++m_index;
    m_step_begun = false;
    m_touching = false;
    m_touched_by_hand = false;
}

void HostScript::load_next_round() {
    // The opening is not a round. With `m_rounds` 2, the first call loads round 0, the second
    // round 1, and the third counts 2 played and completes.
    if (m_opening_played) {
        ++m_rounds_played;
    }
    m_opening_played = true;
    if (m_rounds != 0 && m_rounds_played == m_rounds) {
        m_state = ScriptState::complete;
        m_world.note("the scripted conversation is complete");
        return;
    }
    m_steps = conversation_round(m_rounds_played);
    m_index = 0;
}

void HostScript::mark_send(Clock::time_point now) {
    for (auto watch : {&m_host_flushes, &m_aux_flushes}) {
        // A send on either port rebases both watches, so `await_screen` then needs new flushes on
        // the host and the auxiliary port alike.
        watch->base = watch->seen;
        watch->changed = now;
    }
    m_reports_at_send = m_world.panel().reports_taken();
}

bool HostScript::run_step(const Step& step, Clock::time_point now) {
    switch (step.action) {
    case Action::note:
        m_world.note(step.text);
        return true;
    case Action::host_line:
        m_world.send_host(step.text + "\r");
        mark_send(now);
        return true;
    case Action::host_bytes:
        m_world.send_host(step.text);
        mark_send(now);
        return true;
    case Action::aux_line:
        m_world.send_aux(step.text + "\r");
        mark_send(now);
        return true;
    case Action::await_screen:
        return await_screen(now);
    case Action::pause:
        return now - m_step_start >= paces(m_timing.pace, step.paces);
    case Action::expect_line:
        return expect_line(step.text, now);
    case Action::touch_key:
        return touch_key(step.text, now);
    }
    return true;
}

bool HostScript::waited_too_long(Clock::time_point now, const std::string& what) {
    // On timeout this has already failed the script, so callers still return false to keep
    // `service` from moving on.
    if (now - m_step_start < m_timing.patience) {
        return false;
    }
    fail("waited " + std::to_string(m_timing.patience.count() / 1000) + " s for " + what);
    return true;
}

bool HostScript::await_screen(Clock::time_point now) {
    if (m_host_flushes.settled(now, m_timing.flush_merge) &&
        m_aux_flushes.settled(now, m_timing.flush_merge)) {
        return true;
    }
    waited_too_long(now, "the terminal to show the screen");
    return false;
}

bool HostScript::expect_line(const std::string& line, Clock::time_point now) {
    if (m_lines.empty()) {
        waited_too_long(now, "\"" + line + "\" from the terminal");
        return false;
    }
    const std::string got = m_lines.front();
    // Only one line is taken; a further one already queued stays for the next step that waits for
    // a line.
    m_lines.pop_front();
    if (got != line) {
        fail("expected \"" + line + "\" from the terminal, it sent \"" + got + "\"");
        return false;
    }
    return true;
}

bool HostScript::touch_key(const std::string& key, Clock::time_point now) {
    SimulatedPanel& panel = m_world.panel();
    if (!m_touching) {
        // The terminal reads the panel only while it waits for a key: once
        // it has taken a report since the host's last line, it is waiting.
        if (panel.reports_taken() == m_reports_at_send) {
            waited_too_long(now, "the terminal to wait for a touch");
            return false;
        }
        const auto cell = key_cell(key.empty() ? ' ' : key[0]);
        if (!cell) {
            fail("the script names no key \"" + key + "\"");
            return false;
        }
        // The touch is held until a line arrives or the script ends, not for a fixed time.
        panel.touch(*cell);
        m_touching = true;
        m_world.note("touch " + key + " at column " + std::to_string(cell->column) + ", row " +
                     std::to_string(cell->row));
    }
    if (m_lines.empty()) {
        // The operator's touch gets a full patience of its own. When that runs out, the flags are
        // cleared and the clock restarted, so the next `service` call makes the script's own touch
        // with fresh patience instead of failing.
        if (m_touched_by_hand && now - m_step_start >= m_timing.patience) {
            // The operator's touch brought no key code: the script's own
            // touch follows.
            m_world.note("no key code came of the operator's touch; the script touches " + key);
            m_touching = false;
            m_touched_by_hand = false;
            m_step_start = now;
        } else if (!m_touched_by_hand) {
            // The clock is not restarted at the script's own touch, so one patience covers both
            // the wait for the panel to be read and the wait for the key code.
            waited_too_long(now, "a key code after the touch of " + key);
        }
        return false;
    }
    const std::string got = m_lines.front();
    m_lines.pop_front();
    panel.release();
    // Any key code will do, not just the one for `key`, since the operator may have touched
    // another key.
    if (!is_key_code(got)) {
        fail("expected a key code from the terminal, it sent \"" + got + "\"");
        return false;
    }
    return true;
}

} // namespace tp::demo
