#include "terminal.hpp"

namespace tp {

namespace {

constexpr int host_channel = 2;
constexpr int auxiliary_channel = 3;
constexpr std::string_view auxiliary_options = "COM2:9600,N,8,1,CD0,CS0,DS0";
constexpr std::string_view host_options = "COM1:9600,N,8,1,CS0,DS0";
constexpr int host_record_length = 256;
constexpr std::int32_t reminder_period_seconds = 15;
constexpr std::size_t auxiliary_message_length = 8;
constexpr std::size_t screen_command_limit = 7;

bool is_screen_command_shape(const ByteString& line) {
    return line.starts_with("SCR") && line.size() < screen_command_limit;
}

} // namespace

Terminal::Terminal(ChannelLayer& channels) : m_channels(channels), m_pointing_device(channels) {}

int Terminal::run() {
    // The error trap: every fault of every step ends up in one of these.
    try {
        start_up();
        main_loop();
    } catch (const Fault& fault) {
        report_fault(fault.code());
    } catch (const InternalFault& fault) {
        stop_for_internal_fault(fault.kind(), m_checkpoint);
    } catch (const BreakKey&) {
        stop_for_break();
    } catch (const TerminateRequest&) {
        stop_for_terminate();
    }
    return 0;
}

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
        r.step(checkpoint::loop_start);
        run_pass(r);
    }
}

// One pass of the main loop; a step that goes back to the loop's start
// returns.
void Terminal::run_pass(Routine& r) {
    TerminalState& s = m_state;
    s.aux_line.clear();
    r.step(checkpoint::auxiliary_poll);
    if (!m_channels.input_empty(auxiliary_channel)) {
        s.aux_line = m_channels.read_line(auxiliary_channel);
    }
    r.step(checkpoint::auxiliary_poll);
    if (s.aux_line.empty()) {
        r.step(checkpoint::host_poll);
        if (m_channels.input_empty(host_channel)) {
            // Nothing waits on either port: sleep until a byte arrives rather
            // than spin. The next pass starts from its first step as usual.
            if (m_channels.input_empty(auxiliary_channel)) {
                m_channels.wait_for_input({host_channel, auxiliary_channel});
            }
            return;
        }
        r.step(checkpoint::host_poll);
        s.host_line = m_channels.read_line(host_channel);
    } else {
        r.step(checkpoint::auxiliary_first_character);
        if (s.aux_line.front() == '\n') {
            r.step(checkpoint::loop_body);
            s.aux_line.erase(0, 1);
        }
        r.step(checkpoint::loop_body);
        if (s.aux_line.size() != auxiliary_message_length) {
            return;
        }
        r.step(checkpoint::loop_body);
        m_channels.send_line(host_channel, s.aux_line);
        r.step(checkpoint::loop_body);
        m_channels.move_cursor(1, 1);
        m_channels.print_text(s.aux_line, LineEnd::none);
        r.step(checkpoint::loop_body);
        read_host_line();
    }
    r.step(checkpoint::loop_body);
    if (is_screen_command_shape(s.host_line)) {
        dispatch_screen_command();
    }
    r.step(checkpoint::loop_body);
    if (s.host_line == "SCR0") {
        return;
    }
    r.step(checkpoint::loop_body);
    if (s.keypad_pending) {
        run_full_keypad();
        read_host_line();
        dispatch_screen_command();
        s.keypad_pending = false;
    }
    r.step(checkpoint::loop_body);
    if (s.host_line != "SCR0" && s.host_line != "SCR1") {
        read_host_line();
        dispatch_screen_command();
    }
    r.step(checkpoint::loop_body);
}

} // namespace tp
