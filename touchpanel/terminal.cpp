// Start-up and the main polling loop.

#include "touchpanel/terminal.hpp"

#include <algorithm>

namespace tp {

namespace {

constexpr std::string_view auxiliary_options = "COM2:9600,N,8,1,CD0,CS0,DS0";
constexpr std::string_view host_options = "COM1:9600,N,8,1,CS0,DS0";
constexpr int host_record_length = 256;
constexpr std::int32_t reminder_period_seconds = 15;
constexpr std::size_t auxiliary_message_length = 8;
constexpr std::size_t screen_command_limit = 7;

// Lines of 3 to 6 characters that begin with "SCR".
bool is_screen_command_shape(const ByteString& line) {
    return line.starts_with("SCR") && line.size() < screen_command_limit;
}

} // namespace

Terminal::Terminal(ChannelLayer& channels) : m_channels(channels), m_pointing_device(channels) {}

void Terminal::limit_nesting(int levels) {
    m_nesting_limit = std::clamp(levels, 0, nesting_limit);
}

int Terminal::run() {
    // The error trap (error_report.cpp): every fault of every step ends up in
    // one of these.
    try {
        start_up();
        main_loop();
    } catch (const Fault& fault) {
        finish([this, code = fault.code(), detail = std::string(fault.detail())] {
            report_fault(code, detail);
        });
    } catch (const InternalFault& fault) {
        finish([this, kind = fault.kind()] { stop_for_internal_fault(kind, m_checkpoint); });
    } catch (const BreakKey&) {
        finish([this] { stop_for_break(); });
    } catch (const TerminateRequest&) {
        finish([this] { stop_for_terminate(); });
    }
    m_channels.note_exit(0);
    return 0;
}

// The trap is armed by `run` before this is called. The channels open in a
// fixed order, so the checkpoint of a failed start-up names the channel.
void Terminal::start_up() {
    Routine r = routine();
    r.step(checkpoint::start_up);
    m_channels.set_timer_event(reminder_period_seconds, [this] { sound_reminder_beep(); });
    r.step(checkpoint::start_up);
    m_channels.clear_screen();
    r.step(checkpoint::open_pointing_device);
    m_pointing_device.open();
    r.step(checkpoint::open_auxiliary_port);
    m_channels.open_serial_channel(auxiliary_channel, auxiliary_options);
    r.step(checkpoint::open_host_port);
    m_channels.open_serial_channel(host_channel, host_options, host_record_length);
}

void Terminal::main_loop() {
    Routine r = routine();
    for (;;) {
        // Entering the loop and each pass's first step share this boundary.
        r.step(checkpoint::loop_start);
        run_pass(r);
    }
}

// One pass of the main loop, its steps in their written order; a step that
// goes back to the loop's first step returns.
void Terminal::run_pass(Routine& r) {
    TerminalState& s = m_state;
    // 1: a fresh auxiliary line.
    s.aux_line.clear();
    // 2, 3: an auxiliary line if anything waits there.
    r.step(checkpoint::auxiliary_poll);
    if (!m_channels.input_empty(auxiliary_channel)) {
        s.aux_line = m_channels.read_line(auxiliary_channel);
    }
    r.step(checkpoint::auxiliary_poll);
    if (s.aux_line.empty()) {
        // 4, 5: else a host line, taken as it stands, line feeds and all.
        r.step(checkpoint::host_poll);
        if (m_channels.input_empty(host_channel)) {
            wait_while_idle(r);
            return;
        }
        r.step(checkpoint::host_poll);
        s.host_line = m_channels.read_line(host_channel);
    } else if (relay_auxiliary_message(r) == Relay::dropped) {
        return;
    }
    // 11: dispatch what looks like a screen command.
    r.step(checkpoint::loop_body);
    if (is_screen_command_shape(s.host_line)) {
        dispatch_screen_command();
    }
    // 12: "SCR0" ends the pass.
    r.step(checkpoint::loop_body);
    if (s.host_line == "SCR0") {
        return;
    }
    // 13: a pending keypad request, then the host's next line.
    r.step(checkpoint::loop_body);
    if (s.keypad_pending) {
        run_full_keypad();
        read_host_line();
        dispatch_screen_command();
        s.keypad_pending = false;
    }
    // 14: one more host line, dispatched whatever it is.
    r.step(checkpoint::loop_body);
    if (s.host_line != "SCR0" && s.host_line != "SCR1") {
        read_host_line();
        dispatch_screen_command();
    }
    // 15: back to the first step.
    r.step(checkpoint::loop_body);
}

// Nothing waits on the host port. When nothing waits on the auxiliary port
// either, sleep until a byte arrives rather than spin; the next pass starts
// from its first step as usual.
void Terminal::wait_while_idle(Routine& r) {
    if (!m_channels.input_empty(auxiliary_channel)) {
        return;
    }
    m_channels.wait_for_input({host_channel, auxiliary_channel});
    // A host port that went away (an unplugged adapter) is read at once, so
    // that its read reports it at the host's step rather than leaving the
    // terminal deaf to it. An auxiliary port that went away is only empty
    // from now on: the loop reads it when a byte waits there, never again,
    // and goes on serving the host.
    if (m_channels.hung_up(host_channel)) {
        r.step(checkpoint::host_poll);
        m_state.host_line = m_channels.read_line(host_channel);
    }
}

// Steps 6 to 10: an auxiliary message of exactly 8 characters goes to the
// host and onto row 1, and the host's answer is taken; any other line is
// dropped.
Terminal::Relay Terminal::relay_auxiliary_message(Routine& r) {
    TerminalState& s = m_state;
    // 6: the line feed left over from a CR LF peer.
    r.step(checkpoint::auxiliary_first_character);
    if (s.aux_line.front() == '\n') {
        r.step(checkpoint::loop_body);
        s.aux_line.erase(0, 1);
    }
    r.step(checkpoint::loop_body);
    if (s.aux_line.size() != auxiliary_message_length) {
        return Relay::dropped;
    }
    r.step(checkpoint::loop_body);
    m_channels.send_line(host_channel, s.aux_line);
    r.step(checkpoint::loop_body);
    m_channels.print_text_at(1, 1, s.aux_line, LineEnd::none);
    r.step(checkpoint::loop_body);
    read_host_line();
    return Relay::relayed;
}

} // namespace tp
