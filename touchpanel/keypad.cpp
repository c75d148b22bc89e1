// Keypad entry on the touch panel: the full keypad, the acknowledge button,
// the release wait they share, and the reminder beep.

#include "touchpanel/keypad_zones.hpp"
#include "touchpanel/terminal.hpp"

#include <optional>

namespace tp {

// Keeps a finger still resting from the last touch from counting as a new one. Each report read is
// preceded by a step, so events are polled between reads.
void Terminal::wait_for_release() {
    Routine r = routine();
    ByteString release_report;
    do {
        r.step(checkpoint::keypad_send);
        release_report = m_pointing_device.read_report();
    } while (release_report != PointingDevice::released);
}

// The key code, the zones' flags and factors and the zone product are each
// variant's locals: every pass sets them before it reads them.
void Terminal::clear_keypad_entry() {
    TerminalState& s = m_state;
    s.touch_report.clear();
    s.x_text.clear();
    s.y_text.clear();
}

void Terminal::take_coordinates() {
    // The texts are copied because the helpers return views into touch_report, which the next pass
    // clears. A report too short for a coordinate gives an empty text, which lies in no zone.
    m_state.x_text = ByteString(x_text_of(m_state.touch_report));
    m_state.y_text = ByteString(y_text_of(m_state.touch_report));
}

// Returns after exactly one key has been sent. A touch outside the keys starts the loop over,
// including the wait for release, so one long press on a wrong spot is noted once and not over and
// over.
void Terminal::run_full_keypad() {
    Routine r = routine();
    TerminalState& s = m_state;
    for (;;) {
        r.step(checkpoint::loop_body);
        // Repeated on every pass; timer_off is reached only after a key is sent, so rejected
        // touches leave the timer running.
        m_channels.timer_on();
        r.step(checkpoint::loop_body);
        wait_for_release();
        r.step(checkpoint::loop_body);
        clear_keypad_entry();
        // Reports of the released panel are skipped here, so the code below can note each rejected
        // report as a real touch.
        do {
            r.step(checkpoint::keypad_read);
            s.touch_report = m_pointing_device.read_report();
        } while (s.touch_report == PointingDevice::released);
        r.step(checkpoint::keypad_read);
        take_coordinates();
        r.step(checkpoint::keypad_column);
        const std::optional<int> column = column_factor(s.x_text);
        const bool x_valid = column.has_value();
        r.step(checkpoint::keypad_column);
        if (!x_valid) {
            m_channels.note_touch({}, s.touch_report);
            continue;
        }
        r.step(checkpoint::keypad_row);
        const std::optional<int> row = row_factor(s.y_text);
        const bool y_valid = row.has_value();
        r.step(checkpoint::keypad_product);
        if (!y_valid) {
            m_channels.note_touch({}, s.touch_report);
            continue;
        }
        r.step(checkpoint::keypad_product);
        // X "060" gives column factor 5 and Y "013" row factor 7, so the product 35 is key '5'.
        // Two valid factors may still give no key: X "035" with Y "007" makes 3, which the keypad
        // table lacks.
        const int zone_product = *column * *row;
        const std::optional<char> key = full_keypad_key(zone_product);
        if (!key) {
            m_channels.note_touch({}, s.touch_report);
            continue;
        }
        const ByteString key_code(1, *key);
        m_channels.note_touch(key_code, s.touch_report);
        r.step(checkpoint::keypad_send);
        m_channels.beep();
        r.step(checkpoint::keypad_send);
        m_channels.send_line(host_channel, key_code);
        r.step(checkpoint::keypad_send);
        // Cleared only once the line has been sent: a fault in send_line leaves the flag as it
        // was.
        s.keypad_pending = false;
        r.step(checkpoint::keypad_send);
        m_channels.timer_off();
        r.step(checkpoint::keypad_send);
        return;
    }
}

// The acknowledge button reads every report, the released panel's too,
// which is no touch.
void Terminal::note_rejected_touch() {
    if (m_state.touch_report != PointingDevice::released) {
        m_channels.note_touch({}, m_state.touch_report);
    }
}

// Sends "READY" once the panel is released, then loops until a touch falls in the acknowledge
// zone. Unlike the full keypad, a miss does not wait for release again, so a finger that slides
// into the zone is accepted.
void Terminal::run_acknowledge_button() {
    Routine r = routine();
    TerminalState& s = m_state;
    r.step(checkpoint::other_screens);
    wait_for_release();
    r.step(checkpoint::other_screens);
    m_channels.send_line(host_channel, "READY");
    for (;;) {
        r.step(checkpoint::acknowledge_clear);
        clear_keypad_entry();
        r.step(checkpoint::acknowledge_button);
        // Each turn is a step, so the break key, a terminate request and the timer are still
        // served while no report is ready to be read.
        while (m_pointing_device.length() != 1) {
            r.step(checkpoint::acknowledge_button);
        }
        r.step(checkpoint::acknowledge_button);
        s.touch_report = m_pointing_device.read_report();
        r.step(checkpoint::acknowledge_button);
        // The report is shown before the zones are tested, so rejected touches appear on the
        // screen too.
        m_channels.print_text_at(1, 2, s.touch_report, LineEnd::end);
        r.step(checkpoint::acknowledge_button);
        take_coordinates();
        r.step(checkpoint::acknowledge_button);
        if (!in_zone(s.x_text, acknowledge_column)) {
            note_rejected_touch();
            continue;
        }
        r.step(checkpoint::acknowledge_button);
        if (!in_zone(s.y_text, acknowledge_row)) {
            note_rejected_touch();
            continue;
        }
        r.step(checkpoint::acknowledge_button);
        // The one cell the button accepts, the full keypad's "C".
        const ByteString key_code(1, 'A');
        m_channels.note_touch(key_code, s.touch_report);
        r.step(checkpoint::acknowledge_button);
        m_channels.beep();
        r.step(checkpoint::acknowledge_button);
        m_channels.send_line(host_channel, key_code);
        r.step(checkpoint::acknowledge_button);
        // The opposite of the full keypad, which leaves this flag false after its key.
        s.keypad_pending = true;
        r.step(checkpoint::acknowledge_button);
        return;
    }
}

void Terminal::sound_reminder_beep() {
    // The Routine gives the caller its own checkpoint back after the beep, so a later fault is not
    // reported under this step.
    Routine r = routine();
    r.step(checkpoint::keypad_send);
    m_channels.beep();
}

} // namespace tp
