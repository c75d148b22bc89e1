/*
 * Runs the script's steps against the simulated terminal, one short look at a time. run_step notes
 * where a step starts, lets try_step look or act once, and turns a pending step into a failure
 * when the terminal has stopped or the step's limit has passed. Nothing here blocks: a step that
 * must wait returns pending and is tried again with a later now, so its progress lives in members
 * such as m_touch_phase and m_step_start. Expectations use up what they match in the line queues
 * and the bell count, so the order of the steps matters.
 */
#include "tools/sim/sim.hpp"

#include "tools/harness/touch_keys.hpp"
#include "tools/sim/key_drawing.hpp"
#include "tools/sim/line_faults.hpp"

namespace tp::sim {

namespace {

using namespace std::chrono_literals;

// How often the sim presses a key for a stop it expects, until the
// terminal has gone.
constexpr auto key_repeat = 250ms;

} // namespace

// Keeps the report text in m_failure and returns failed, so that a caller can end its step with
// one return statement.
Sim::Outcome Sim::fail(const Step& step, const std::string& why) {
    m_failure =
        m_options.script_name + ":" + std::to_string(step.line) + ": " + step.source + "\n  " + why;
    return Outcome::failed;
}

// Takes lines from the front until one equals the step's text in full. The match and the lines
// before it are gone afterwards: with A, B, C queued, expecting B leaves only C, and a later step
// for A waits for a new A. An emptied queue means pending, not failure.
Sim::Outcome Sim::expect_line(std::deque<std::string>& lines, const Step& step,
                              std::string_view who) {
    // Lines that no step asked for are passed over: they stay in the log.
    while (!lines.empty()) {
        const std::string line = std::move(lines.front());
        lines.pop_front();
        if (line == step.text) {
            return Outcome::held;
        }
    }
    (void)who;
    return Outcome::pending;
}

Sim::Outcome Sim::touch(const Step& step, harness::Cell cell) {
    // The terminal reads the panel only while it waits for a touch; a touch
    // is made once it has taken a report since the step began, and lifted
    // once it has taken the touch itself.
    if (!m_panel) {
        return fail(step, "POINT has no writer any more (close-point): nothing can be touched");
    }
    // One touch spans several calls: phase 0 lifts the finger and notes the report count, phase 1
    // waits for that count to move and then touches, phase 2 waits until the touch is taken and
    // lifts again. run_step sets the phase back to 0 for each new step.
    switch (m_touch_phase) {
    case 0:
        m_panel->release();
        m_reports_at_step = m_panel->reports_taken();
        m_touch_phase = 1;
        return Outcome::pending;
    case 1:
        if (m_panel->reports_taken() == m_reports_at_step) {
            return Outcome::pending;
        }
        // What the operator sees where the finger goes, at the moment it goes.
        if (const auto seen = misdrawn(m_screen, keys_at(cell.column, cell.row))) {
            // The drawing is checked before the finger goes down, so under strict the step fails
            // without the terminal getting the touch. Otherwise the touch goes ahead with a
            // warning.
            if (m_options.strict) {
                return fail(step, *seen + " (--strict)");
            }
            warn(step, *seen);
        }
        m_panel->touch(cell);
        log("panel     ",
            harness::touch_report(cell) +
                (step.kind == StepKind::touch ? " (key " + std::string(1, step.key) + ")" : ""));
        m_touch_phase = 2;
        return Outcome::pending;
    default:
        if (!m_panel->state_taken()) {
            return Outcome::pending;
        }
        m_panel->release();
        return Outcome::held;
    }
}

// A warning is kept and logged but leaves the step's outcome alone.
void Sim::warn(const Step& step, const std::string& why) {
    m_warnings.push_back("touchpanel-sim: warning: " + m_options.script_name + ":" +
                         std::to_string(step.line) + ": " + step.source + "\n  " + why);
    log("sim       ", "warning: " + why);
}

// A notice already read counts even if the process has gone since; the exit is looked at only
// while there is no notice, and then fails the step at once instead of at its limit.
Sim::Outcome Sim::expect_stop(const Step& step) {
    if (!m_stop) {
        if (const auto exit = m_terminal->poll_exit()) {
            return fail(step, "the terminal ended (" +
                                  std::string(exit->signalled ? "signal " : "status ") +
                                  std::to_string(exit->code) + ") without a stop notice");
        }
        return Outcome::pending;
    }
    // The fault code is compared for faults only. A stop of the kind other is matched by
    // StopKind::any alone.
    const bool matches =
        step.stop == StopKind::any ||
        (step.stop == StopKind::break_key && m_stop->kind == StopNotice::Kind::break_key) ||
        (step.stop == StopKind::fault && m_stop->kind == StopNotice::Kind::fault &&
         m_stop->fault_code == step.fault_code);
    if (!matches) {
        return fail(step, "the terminal stopped with " + m_stop->text);
    }
    answer_stop();
    return Outcome::held;
}

// Only the first call sets the time of the next key, to now, so the first press is due at once and
// repeated calls do not disturb the repeat.
void Sim::answer_stop() {
    if (!m_stop_answered) {
        m_stop_answered = true;
        m_next_key = Clock::now();
    }
}

void Sim::press_key_for_stop(Clock::time_point now) {
    // The stop throws away keys typed during its short pause before the
    // wait, so the key is pressed again until the terminal has gone.
    if (m_stop_answered && now >= m_next_key && !m_terminal->poll_exit()) {
        write_console("\r");
        m_next_key = now + key_repeat;
    }
}

// The first call for a step records its start time and the host byte count that
// expect_nothing_from_host compares with; later calls keep them.
Sim::Outcome Sim::run_step(const Step& step, Clock::time_point now) {
    if (!m_step_begun) {
        m_step_begun = true;
        m_step_start = now;
        m_touch_phase = 0;
        m_host_bytes_at_step = m_host_bytes;
    }
    // The step is tried before the stop and the limit are looked at, so one that holds at this
    // very look passes even if the terminal has just stopped or time has run out.
    const Outcome outcome = try_step(step, now);
    if (outcome != Outcome::pending) {
        return outcome;
    }
    // A stopped terminal cannot fulfil a pending step, so it fails now with the stop as the
    // reason. expect_stop is left out because it judges the stop itself.
    if (m_stop && step.kind != StepKind::expect_stop) {
        return fail(step, "the terminal stopped with " + m_stop->text);
    }
    if (now - m_step_start >= step.limit) {
        return fail(step, timed_out(step));
    }
    return Outcome::pending;
}

// One look at whether the step holds now; steps that act hold at once.
Sim::Outcome Sim::try_step(const Step& step, Clock::time_point now) {
    switch (step.kind) {
    case StepKind::expect_screen:
        // Row 0 stands for the whole screen, so the loop runs from 1 to the last row; with row 5
        // it looks at row 5 alone.
        for (int row = step.row == 0 ? 1 : step.row;
             row <= (step.row == 0 ? ScreenModel::rows : step.row); ++row) {
            if (m_screen.row(row).find(step.text) != std::string::npos) {
                return Outcome::held;
            }
        }
        return Outcome::pending;
    case StepKind::expect_host:
        return expect_line(m_to_host, step, "to the host");
    case StepKind::expect_from_host:
        return expect_line(m_from_host, step, "from the host");
    case StepKind::expect_stop:
        return expect_stop(step);
    case StepKind::expect_beep:
        // All bells up to now are used up together: with 1 seen and 3 rung, this step holds and
        // the next expect_beep needs a fourth.
        if (m_screen.bells() > m_bells_seen) {
            m_bells_seen = m_screen.bells();
            return Outcome::held;
        }
        return Outcome::pending;
    case StepKind::touch:
        // The result is dereferenced unchecked, so a touch step must carry a key that key_cell
        // knows.
        return touch(step, *harness::key_cell(step.key));
    case StepKind::touch_at:
        return touch(step, harness::Cell{step.column, step.row});
    case StepKind::send_host:
    case StepKind::send_host_bytes: {
        // send_host ends its text with a carriage return; send_host_bytes sends exactly what the
        // script gives.
        const std::string bytes = step.text + (step.kind == StepKind::send_host ? "\r" : "");
        log("host sends", quoted_text(bytes));
        if (m_host) {
            m_host->send(bytes);
        }
        host_sent(bytes);
        // Scripted host text joins the same queue that expect_from_host reads, so a script can
        // expect its own lines.
        for (std::string& line : m_from_host_cut.take(bytes)) {
            m_from_host.push_back(std::move(line));
        }
        return Outcome::held;
    }
    case StepKind::send_aux:
        log("aux sends ", quoted_text(step.text + "\r"));
        if (m_aux) {
            m_aux->send(step.text + "\r");
        }
        return Outcome::held;
    case StepKind::wait:
        // Here the limit is the length of the wait, so reaching it is success. run_step compares
        // the same times afterwards and therefore never reports a wait as timed out.
        return now - m_step_start >= step.limit ? Outcome::held : Outcome::pending;
    case StepKind::press_break:
        log("keyboard  ", "break (Ctrl+C)");
        write_console("\x03");
        return Outcome::held;
    case StepKind::expect_drawn:
        return misdrawn(m_screen, std::string(1, step.key)) ? Outcome::pending : Outcome::held;
    case StepKind::expect_nothing_from_host:
        // One byte since the step began fails it straight away; silence holds only once the whole
        // limit has passed.
        if (m_host_bytes != m_host_bytes_at_step) {
            return fail(step, "the host sent " + quoted_text(m_last_from_host) + " after " +
                                  seconds_text(std::chrono::duration_cast<Duration>(
                                      m_last_from_host_at - m_step_start)));
        }
        return now - m_step_start >= step.limit ? Outcome::held : Outcome::pending;
    case StepKind::hang_up_host:
    case StepKind::hang_up_aux:
    case StepKind::line_error:
    case StepKind::close_point:
        make_fault(step);
        return Outcome::held;
    }
    return Outcome::pending;
}

// The faults a script can make: a port's other side closes, a byte
// arrives marked with a line error, POINT's writer goes away.
void Sim::make_fault(const Step& step) {
    switch (step.kind) {
    case StepKind::hang_up_host:
        log("sim       ", "the host port's other side closes");
        // With the port gone, later send steps skip the write but still log and hold.
        m_host.reset();
        break;
    case StepKind::hang_up_aux:
        log("sim       ", "the aux port's other side closes");
        m_aux.reset();
        break;
    case StepKind::line_error: {
        const bool host = step.port == Port::host;
        log("sim       ", std::string("a line error on the ") + (host ? "host" : "aux") + " port");
        // A reference to the member itself, so the port is neither copied nor moved out; it is
        // empty after a hang-up, and then there is nothing to mark.
        auto& port = host ? m_host : m_aux;
        if (port) {
            send_line_error(port->master());
        }
        break;
    }
    case StepKind::close_point:
        log("sim       ", "POINT's writer goes away");
        // Later touch steps find m_panel empty and fail with the close-point message.
        m_panel.reset();
        break;
    default:
        break;
    }
}

// Why a step that waited its whole time limit failed, in the step's terms.
std::string Sim::timed_out(const Step& step) const {
    const std::string within = " within " + seconds_text(step.limit);
    switch (step.kind) {
    case StepKind::touch:
    case StepKind::touch_at:
        // Phases 0 and 1 mean that no report was taken since the step began; phase 2 means the
        // finger was down but the touch was not taken.
        return m_touch_phase < 2 ? "the terminal did not read the panel" + within
                                 : "the terminal did not take the touch" + within;
    case StepKind::expect_screen:
        return (step.row == 0 ? std::string("no row showed ")
                              : "row " + std::to_string(step.row) + " did not show ") +
               quoted_text(step.text) + within;
    case StepKind::expect_host:
        return "the terminal sent no such line to the host" + within;
    case StepKind::expect_from_host:
        return "the host sent no such line" + within;
    case StepKind::expect_stop:
        return "the terminal did not stop" + within;
    case StepKind::expect_beep:
        return "no beep" + within;
    case StepKind::expect_drawn:
        // The drawing is checked again here, so the message describes what is wrong with the key
        // at the time limit.
        return misdrawn(m_screen, std::string(1, step.key)).value_or("") + within;
    default:
        return "not done" + within;
    }
}

} // namespace tp::sim
