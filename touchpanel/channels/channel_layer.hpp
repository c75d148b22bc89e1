#pragma once
// The channel layer: every operation the terminal's logic asks of its
// platform, under the names the logic uses.
//
// Channels are numbered. A serial channel is opened with an option string
// such as "COM1:9600,N,8,1,CS0,DS0" and gets the port's 512-byte receive
// queue; a device channel is a named file read one byte per request. Lines
// end at a carriage return. On a serial channel a line feed that follows the
// carriage return stays queued and begins the next line; on a device channel
// it is taken with it. A line feed followed by a carriage return never ends a
// line, NUL bytes are dropped from lines, and `read_chars` keeps every byte.
//
// The console is a `ConsoleModel` that every console operation updates and
// then shows through the devices. `run_command` runs the command interpreter
// with the serial ports suspended and the timer's counting paused around it.
// `poll_events`, called at every step boundary, looks at the break key and a
// terminate request and serves the periodic timer event.
//
// Every failure throws (fault.hpp): a Fault with the code of the failing
// operation, BreakKey when the break key stops a waiting serial read or a
// step boundary, TerminateRequest for SIGTERM and SIGHUP. The faults raised
// here carry a detail naming the port or file (diagnostics.hpp).
//
// The `note_` calls are how the terminal tells whoever looks after it what
// happened (its faults, stops, touches and exit): they go to the devices'
// diagnostics and to the conversation trace (trace.hpp) once `start_trace`
// has given it a sink, and change nothing the terminal does. The layer
// traces on its own what it takes from and sends to the channels, the
// screens it runs and the bells it rings.

#include "touchpanel/channels/console_model.hpp"
#include "touchpanel/channels/devices.hpp"
#include "touchpanel/channels/timer_event.hpp"
#include "touchpanel/channels/trace.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

using ByteString = std::string;

// The serial port an option string opens. Its settings are checked and
// must be what both ports are programmed with (9600,N,8,1 and any of CD0,
// CS0, DS0: the modem status lines ignored), the only ones the terminal
// gives. Fault 68 for a port the machine cannot have, Fault 5 for an option
// string that is not understood.
const PortDescription& parse_serial_options(std::string_view options);

class ChannelLayer {
  public:
    static constexpr int max_channel = 15;
    static constexpr int default_record_length = 128;
    static constexpr std::size_t max_command_length = 124;

    // Every device of `devices` must be given (std::logic_error otherwise).
    explicit ChannelLayer(const Devices& devices);

    // Serial and device channels.
    void open_serial_channel(int channel, std::string_view options,
                             int record_length = default_record_length);
    void open_input_channel(int channel, std::string_view name);
    bool input_empty(int channel);
    std::int32_t chars_waiting(int channel);
    std::int32_t channel_length(int channel);
    ByteString read_line(int channel);
    ByteString read_chars(int channel, std::int32_t count);
    void send_line(int channel, std::string_view text);
    void suspend_serial_channels();
    void resume_serial_channels();
    void close_all_channels();

    // Blocks until one of the serial channels has a byte waiting; the break
    // key and a terminate request end the wait by throwing. The host port
    // hung up, with nothing waiting on any of them, ends the wait too:
    // nothing will ever arrive there, and the caller's next read of it
    // reports Fault 57 at the caller's own step. The auxiliary port hung up
    // is no longer waited for: its hang-up faults only its next read, and
    // `input_empty` stays true for it (no byte queued) without a fault. Its
    // hang-up is a warning on the diagnostics once, as soon as the layer sees
    // it (in a wait, an emptiness test or a step boundary).
    void wait_for_input(std::initializer_list<int> channels);
    // True once the port of a serial channel has gone away (hang-up, I/O
    // error); its next read is Fault 57.
    bool hung_up(int number);

    // Console, beeper, commands and the timer event.
    void clear_screen();
    void move_cursor(int row, int column);
    void print_text(std::string_view text, LineEnd line_end);
    // move_cursor, then print_text, drawn on the console at once.
    void print_text_at(int row, int column, std::string_view text, LineEnd line_end);
    void print_number(std::int32_t value, LineEnd line_end);
    void beep();
    // `screen` names the command in the trace (the screen that POP draws).
    void run_command(std::string_view text, std::string_view screen = {});
    void set_timer_event(std::int32_t seconds, std::function<void()> handler);
    void timer_on();
    void timer_off();
    void poll_events();
    // While the error report runs no timer occurrence is served; one that
    // falls due meanwhile stays pending.
    void enter_error_report() { m_in_error_report = true; }
    void leave_error_report() { m_in_error_report = false; }

    // Notes for the diagnostics. `meaning` says what the fault means (its
    // detail, or the fault's message when it has none); `why` is the stop's
    // cause in the trace's words ("break", "fault 19").
    void note_fault(int code, int checkpoint, std::string_view meaning);
    void note_stop(std::string_view why, Priority priority, std::string_view text);
    // A touch report the keypad took: `key_code` is the key it sends, empty
    // when the touch was outside the keys.
    void note_touch(std::string_view key_code, std::string_view report);
    void note_exit(int status);

    // The conversation trace goes to `sink` from now on.
    void start_trace(TraceSink& sink);

    // For the stop notice.
    bool console_redirected() { return m_console_device.redirected(); }
    void discard_typeahead() { m_console_device.discard_typeahead(); }
    void pause_briefly() { m_console_device.pause_briefly(); }
    // A key, or at most `limit` when one is given.
    void wait_for_key(std::optional<std::chrono::seconds> limit) {
        m_console_device.wait_for_key(limit);
    }

    const ConsoleModel& console() const { return m_console; }
    const TimerEvent& timer() const { return m_timer; }

  private:
    enum class Kind { closed, serial, device };
    struct Channel {
        Kind kind = Kind::closed;
        // Serial channels: the port's place in `serial_ports`.
        std::size_t port = 0;
        int record_length = 0;
        // Device channels: a byte read ahead after a carriage return, and
        // whether the file is at its end for good.
        std::optional<std::uint8_t> saved;
        bool at_end = false;
    };

    Channel& channel(int number);
    Channel& serial_channel(int number);
    void check_marks(const Channel& ch);
    std::optional<std::uint8_t> take_byte(Channel& ch);
    std::uint8_t take_serial_byte(const Channel& ch);
    // Takes what a serial channel's queue already holds into `line` by the
    // rules of read_line, without a look at the queue per byte; stops before
    // a byte that would overflow the line (the byte path raises the fault).
    // True when the line ended.
    bool take_queued_line(const Channel& ch, ByteString& line);
    SerialPort& port(const Channel& ch) { return *m_serial[ch.port]; }
    void wait_serial(unsigned port_mask);
    // The warning for a port whose hang-up only faults its next read, once.
    void tell_hang_ups();
    void show();
    // "host port TOUCHPANEL_COM1=/dev/ttyUSB0", for the faults' details.
    std::string port_name(std::size_t port);
    // The bytes a line or chars read took, traced as one chunk when the read
    // ends, however it ends.
    class TakenBytes;
    void trace(std::string_view words);
    void trace(std::string_view words, std::string_view bytes);
    void trace_screen(std::string_view screen, std::uint64_t started_ms, SpawnOutcome outcome);

    std::array<SerialPort*, serial_ports.size()> m_serial;
    InputDevice& m_input;
    ConsoleDevice& m_console_device;
    Clock& m_clock;
    CommandRunner& m_commands;
    Notes& m_notes;
    ConsoleModel m_console;
    TimerEvent m_timer;
    std::array<Channel, max_channel + 1> m_channels{};
    bool m_in_error_report = false;
    // Per serial port: open, and its hang-up told.
    std::array<bool, serial_ports.size()> m_port_open{};
    std::array<bool, serial_ports.size()> m_hang_up_told{};
    // The device channel's name, for the faults' details.
    std::string m_device_name;
    Trace m_trace;
    // The serial port of the fault being raised, nullptr when it is none's.
    const PortDescription* m_fault_port = nullptr;
    // What the read under way has taken, while the trace is on.
    std::string m_taken;
};

} // namespace tp
