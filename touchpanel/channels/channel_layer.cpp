/*
 * Gives numbered channels to serial ports and one input device, and routes console output,
 * commands, the timer, notes and the trace through the same object. A read first empties the
 * port's receive queue and then waits on the clock, where a break or a request to terminate leaves
 * as an exception. A serial fault leaves its port in m_fault_port on the way out, and note_fault
 * picks it up and clears it. Screen methods change the console model first and then hand it to the
 * device through show. Trace events are written only while the trace is on, and the sim's trace
 * converter depends on their wording.
 */
#include "touchpanel/channels/channel_layer.hpp"

#include "touchpanel/channels/fault.hpp"
#include "tp/escaped_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tp {

namespace {

constexpr std::uint8_t nul = 0;
constexpr std::uint8_t line_feed = 10;
constexpr std::uint8_t carriage_return = 13;

[[noreturn]] void illegal_function_call() {
    throw Fault(fault_code::illegal_function_call);
}

// "9600,N,8,1" gives four fields. Empty fields are kept: empty text gives one empty field and a
// trailing comma adds another. The fields are views into the text.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (;;) {
        const auto comma = text.find(',');
        fields.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) {
            return fields;
        }
        text.remove_prefix(comma + 1);
    }
}

int parse_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field must be the number, so "9600x" is refused, and so is a value that overflows
    // an int. A minus sign is accepted here; the callers compare with the values they allow.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
        illegal_function_call();
    }
    return value;
}

void append(ByteString& line, std::uint8_t byte) {
    if (line.size() >= max_string_length) {
        throw Fault(fault_code::out_of_string_space);
    }
    line.push_back(static_cast<char>(byte));
}

// What a fault of a port that went away means, after the port's name.
constexpr const char* hang_up_meaning = " hung up or failed: an unplugged adapter or a closed line";

// What a fault from a serial port's line marks means, after the port's name.
const char* mark_meaning(int code) {
    if (code == fault_code::buffer_overflow) {
        return " lost received bytes: its receive queue of 512 bytes was full";
    }
    return " received a byte with a framing or parity error, a break or an overrun: check the "
           "speed "
           "(9600 bit/s, 8N1) and the wiring";
}

} // namespace

// Reads text such as "COM1:9600,N,8,1,CS0,DS0": the digit at 3 picks the port and the fields start
// at 5. An unknown port is reported as device_unavailable before its settings are looked at; a bad
// form or setting is an illegal function call.
const PortDescription& parse_serial_options(std::string_view options) {
    if (options.size() < 5 || options.substr(0, 3) != "COM" || options[4] != ':') {
        illegal_function_call();
    }
    const PortDescription* port = port_numbered(options[3] - '0');
    if (port == nullptr) {
        throw Fault(fault_code::device_unavailable);
    }
    const auto fields = split_fields(options.substr(5));
    if (fields.size() < 4) {
        illegal_function_call();
    }
    const int baud = parse_number(fields[0]);
    if (fields[1].size() != 1 || fields[1][0] != 'N') {
        illegal_function_call();
    }
    const int data_bits = parse_number(fields[2]);
    const int stop_bits = parse_number(fields[3]);
    if (baud != 9600 || data_bits != 8 || stop_bits != 1) {
        illegal_function_call();
    }
    // Each named option sets how long the port waits for a modem line; only
    // 0, the line ignored, is supported.
    for (std::size_t i = 4; i < fields.size(); ++i) {
        const std::string_view option = fields[i];
        const std::string_view name = option.substr(0, 2);
        // The name is tested first: an option shorter than two characters fails there, so
        // substr(2) is not reached with a start past its end. "CS" alone has an empty number and
        // is refused too.
        if ((name != "CD" && name != "CS" && name != "DS") || parse_number(option.substr(2)) != 0) {
            illegal_function_call();
        }
    }
    return *port;
}

namespace {

// A device of the set, which must be there.
template <typename Device> Device& given(Device* device) {
    if (device == nullptr) {
        throw std::logic_error("the channel layer was given a set of devices with one missing");
    }
    return *device;
}

} // namespace

ChannelLayer::ChannelLayer(const Devices& devices)
    : m_serial(devices.serial), m_input(given(devices.input)),
      m_console_device(given(devices.console)), m_clock(given(devices.clock)),
      m_commands(given(devices.commands)), m_notes(given(devices.notes)) {
    for (SerialPort* port : m_serial) {
        given(port);
    }
}

// Traces what a read took, as "recv host", "recv aux" or "point", when the
// read returns or is left by a fault.
class ChannelLayer::TakenBytes {
  public:
    // Clears the layer's shared m_taken, into which the read then collects its bytes; two of these
    // alive at once would mix their bytes.
    TakenBytes(ChannelLayer& layer, const Channel& ch) : m_layer(layer), m_channel(ch) {
        m_layer.m_taken.clear();
    }
    TakenBytes(const TakenBytes&) = delete;
    TakenBytes& operator=(const TakenBytes&) = delete;
    ~TakenBytes() {
        if (!m_layer.m_trace.on() || m_layer.m_taken.empty()) {
            return;
        }
        const std::string words =
            m_channel.kind == Kind::device
                ? std::string("point")
                : "recv " + std::string(serial_ports[m_channel.port].trace_word);
        // Destructors are noexcept by default, so an exception that got out of this one would end
        // the program.
        try {
            m_layer.trace(words, m_layer.m_taken);
        } catch (...) {
            // A trace never stops the terminal, nor a fault on its way.
        }
        m_layer.m_taken.clear();
    }

  private:
    ChannelLayer& m_layer;
    const Channel& m_channel;
};

void ChannelLayer::trace(std::string_view words) {
    m_trace.event(m_clock.milliseconds(), words);
}

void ChannelLayer::trace(std::string_view words, std::string_view bytes) {
    m_trace.event(m_clock.milliseconds(), words, bytes);
}

void ChannelLayer::start_trace(TraceSink& sink) {
    m_trace.start(sink, m_clock.milliseconds());
}

// The number is tested before it is used as an index. Numbers start at 1 and are used as the index
// directly, so slot 0 stays closed and loops over m_channels pass it by.
ChannelLayer::Channel& ChannelLayer::channel(int number) {
    if (number < 1 || number > max_channel ||
        m_channels[static_cast<std::size_t>(number)].kind == Kind::closed) {
        illegal_function_call();
    }
    return m_channels[static_cast<std::size_t>(number)];
}

ChannelLayer::Channel& ChannelLayer::serial_channel(int number) {
    Channel& ch = channel(number);
    if (ch.kind != Kind::serial) {
        illegal_function_call();
    }
    return ch;
}

// Everything that can be refused is checked before the port is opened, and the channel is marked
// as serial only afterwards, so a failed open leaves the number free.
void ChannelLayer::open_serial_channel(int number, std::string_view options, int record_length) {
    if (number < 1 || number > max_channel ||
        m_channels[static_cast<std::size_t>(number)].kind != Kind::closed) {
        illegal_function_call();
    }
    const PortDescription& described = parse_serial_options(options);
    const std::size_t at = port_index(described.number);
    // A port can belong to one channel at a time; two would take bytes from the same queue.
    for (const Channel& other : m_channels) {
        if (other.kind == Kind::serial && other.port == at) {
            illegal_function_call();
        }
    }
    try {
        m_serial[at]->open();
    } catch (const Fault&) {
        // Remembered for note_fault, because the fault is thrown on unchanged.
        m_fault_port = &described;
        throw;
    }
    if (m_trace.on()) {
        trace("open " + std::string(described.trace_word), m_serial[at]->path());
    }
    Channel& ch = m_channels[static_cast<std::size_t>(number)];
    ch.kind = Kind::serial;
    ch.port = at;
    ch.record_length = record_length;
    m_port_open[at] = true;
    // A port opened again may have its next hang-up told again.
    m_hang_up_told[at] = false;
}

void ChannelLayer::open_input_channel(int number, std::string_view name) {
    if (number < 1 || number > max_channel ||
        m_channels[static_cast<std::size_t>(number)].kind != Kind::closed) {
        illegal_function_call();
    }
    // The layer has a single input device, so a second device channel would read from the same
    // place as the first.
    for (const Channel& other : m_channels) {
        if (other.kind == Kind::device) {
            illegal_function_call();
        }
    }
    m_input.open(name);
    const std::string path = m_input.path(name);
    // Kept for the message of read_line when the input is at its end.
    m_device_name = std::string(name) + " " + path;
    if (m_trace.on()) {
        trace("open point", path);
    }
    Channel& ch = m_channels[static_cast<std::size_t>(number)];
    ch = Channel{};
    ch.kind = Kind::device;
}

bool ChannelLayer::input_empty(int number) {
    Channel& ch = channel(number);
    if (ch.kind == Kind::device) {
        // The end is known only once a read has met it, as this method does not read ahead. Before
        // that the channel counts as not empty, and a byte set aside by read_line keeps it so even
        // after the end.
        return !ch.saved && ch.at_end;
    }
    // A queue that holds a byte is not empty, whatever else has arrived. A
    // port that hung up with nothing queued is empty, and no fault.
    if (port(ch).queue().empty()) {
        port(ch).take_arrived();
        tell_hang_ups();
    }
    return port(ch).queue().empty();
}

std::int32_t ChannelLayer::chars_waiting(int number) {
    Channel& ch = serial_channel(number);
    port(ch).take_arrived();
    return static_cast<std::int32_t>(port(ch).queue().size());
}

std::int32_t ChannelLayer::channel_length(int number) {
    Channel& ch = channel(number);
    if (ch.kind == Kind::device) {
        // The device has no transmit buffer to measure, so it gives a fixed 1.
        return 1;
    }
    return port(ch).transmit_free();
}

std::string ChannelLayer::port_name(std::size_t port) {
    return std::string(serial_ports[port].role_name) + " " + m_serial[port]->origin();
}

void ChannelLayer::check_marks(const Channel& ch) {
    if (ch.kind != Kind::serial) {
        return;
    }
    ReceiveQueue& queue = port(ch).queue();
    // The reads call this before they take a byte, so a marked error is raised ahead of the data.
    // The same code can come from a hang-up or from a line error, and the queue's state picks the
    // wording.
    if (const int code = queue.take_mark_fault(); code != 0) {
        m_fault_port = &serial_ports[ch.port];
        throw Fault(code,
                    port_name(ch.port) + (queue.hung_up() ? hang_up_meaning : mark_meaning(code)));
    }
}

void ChannelLayer::wait_serial(unsigned port_mask) {
    m_clock.wait_serial(port_mask);
    // When both are pending, the request to terminate wins and the break is not taken. A return
    // from here does not promise a byte, so callers look at their queues again.
    if (m_clock.terminate_requested()) {
        throw TerminateRequest();
    }
    if (m_clock.take_break()) {
        throw BreakKey();
    }
}

std::uint8_t ChannelLayer::take_serial_byte(const Channel& ch) {
    ReceiveQueue& queue = port(ch).queue();
    for (;;) {
        // Popped before the hang-up is looked at: bytes that arrived before the line went away are
        // still delivered, and the fault comes only once the queue is empty.
        if (const auto byte = queue.pop()) {
            if (m_trace.on()) {
                m_taken.push_back(static_cast<char>(*byte));
            }
            return *byte;
        }
        if (queue.hung_up()) {
            m_fault_port = &serial_ports[ch.port];
            throw Fault(fault_code::device_io_error, port_name(ch.port) + hang_up_meaning);
        }
        wait_serial(port_bit(serial_ports[ch.port]));
    }
}

// Gives nothing only for the device at its end; a serial channel waits for a byte or throws.
std::optional<std::uint8_t> ChannelLayer::take_byte(Channel& ch) {
    if (ch.kind == Kind::serial) {
        return take_serial_byte(ch);
    }
    if (ch.saved) {
        // Returns the byte set aside and empties its slot. It went into the trace when it was
        // first read, so it is not recorded again.
        return std::exchange(ch.saved, std::nullopt);
    }
    if (ch.at_end) {
        return std::nullopt;
    }
    const auto byte = m_input.read_byte();
    if (!byte) {
        // The end is remembered, and the device is not read again after it.
        ch.at_end = true;
    } else if (m_trace.on()) {
        m_taken.push_back(static_cast<char>(*byte));
    }
    return byte;
}

// Moves queued bytes into the line without waiting. True means a CR ended the line; false means
// the queue ran dry, or the line is full and the next byte is left for read_line to deal with.
bool ChannelLayer::take_queued_line(const Channel& ch, ByteString& line) {
    ReceiveQueue& queue = port(ch).queue();
    for (;;) {
        // The run may be only part of the queue, so the loop asks for another after dropping this
        // one.
        const std::string_view run = queue.front_run();
        std::size_t used = 0;
        bool ended = false;
        while (used < run.size()) {
            const auto byte = static_cast<std::uint8_t>(run[used]);
            if (byte == nul) {
                ++used;
                continue;
            }
            // A CR right after a line feed is text, not an end: "AB", LF, CR, "CD", CR gives one
            // line of "AB", LF, CR, "CD". read_line's byte path keeps the same rule, and the two
            // must agree.
            if (byte == carriage_return && (line.empty() || line.back() != '\n')) {
                ++used;
                ended = true;
                break;
            }
            if (line.size() >= max_string_length) {
                break;
            }
            // This byte and the ordinary ones after it, as far as the line
            // has room.
            const std::size_t most = std::min(run.size() - used, max_string_length - line.size());
            // The first byte is taken without a look at its value, because it may be the CR that
            // the test above chose to keep. Both terms of the minimum are at least 1 here, so
            // there is room for it.
            std::size_t end = used + 1;
            while (end - used < most && run[end] != static_cast<char>(nul) &&
                   run[end] != static_cast<char>(carriage_return)) {
                ++end;
            }
            line.append(run.substr(used, end - used));
            used = end;
        }
        if (m_trace.on()) {
            // Copied before the drop, since the run is a view of the queue's own bytes. NULs and
            // the ending CR are traced although the line leaves them out.
            m_taken.append(run.substr(0, used));
        }
        queue.drop(used);
        if (ended) {
            return true;
        }
        // Bytes left in the run mean that the line is full. Going round again would make no
        // progress.
        if (used < run.size() || queue.empty()) {
            return false;
        }
    }
}

ByteString ChannelLayer::read_line(int number) {
    Channel& ch = channel(number);
    check_marks(ch);
    const TakenBytes taken(*this, ch);
    ByteString line;
    // Tells an input already at its end, which is a fault, from a last line without a CR, which is
    // returned. A skipped NUL counts as taken, so an input of one NUL gives an empty line and not
    // a fault.
    bool took_any = false;
    for (;;) {
        // What the queue holds goes at once; the byte path below waits for
        // more, and reports a line grown too long.
        if (ch.kind == Kind::serial && take_queued_line(ch, line)) {
            return line;
        }
        const auto byte = take_byte(ch);
        if (!byte) {
            if (!took_any) {
                throw Fault(fault_code::input_past_end,
                            m_device_name +
                                " is at its end: its writer closed it, or the file has no more");
            }
            return line;
        }
        took_any = true;
        if (*byte == nul) {
            continue;
        }
        if (*byte != carriage_return || (!line.empty() && line.back() == '\n')) {
            append(line, *byte);
            continue;
        }
        // For the device, CR LF counts as one ending: the LF is swallowed, and any other byte is
        // saved for the next read, so "A", CR, "B" loses nothing. A serial channel does not look
        // ahead, because that would wait for a byte the sender may not send until it is answered.
        if (ch.kind == Kind::device) {
            if (const auto next = take_byte(ch); next && *next != line_feed) {
                ch.saved = next;
            }
        }
        return line;
    }
}

// Reads exactly count bytes, with CR and NUL as ordinary data. A count of 0 returns before the
// port's marks are checked, so it does not raise a pending line error.
ByteString ChannelLayer::read_chars(int number, std::int32_t count) {
    Channel& ch = channel(number);
    if (count < 0) {
        illegal_function_call();
    }
    ByteString text;
    if (count == 0) {
        return text;
    }
    check_marks(ch);
    const TakenBytes taken(*this, ch);
    const auto wanted = static_cast<std::size_t>(count);
    // The count comes from the caller and may be far larger than a string may be, so the
    // reservation is capped.
    text.reserve(std::min(wanted, max_string_length));
    while (text.size() < wanted) {
        // What the queue holds is taken at once; the byte path below waits
        // for more, and reports the end or a string grown too long.
        if (ch.kind == Kind::serial && text.size() < max_string_length) {
            const std::size_t at = text.size();
            // A count above the limit fills the string to the limit here; the next byte then goes
            // through append, which throws out_of_string_space.
            const std::size_t most = std::min(wanted, max_string_length) - at;
            if (port(ch).queue().pop_into(text, most) > 0) {
                if (m_trace.on()) {
                    m_taken.append(text, at);
                }
                continue;
            }
        }
        const auto byte = take_byte(ch);
        if (!byte) {
            // The bytes read so far are not returned, but TakenBytes still traces them as the
            // fault leaves.
            throw Fault(fault_code::input_past_end);
        }
        append(text, *byte);
    }
    return text;
}

void ChannelLayer::send_line(int number, std::string_view text) {
    Channel& ch = serial_channel(number);
    ByteString line(text);
    line.push_back(static_cast<char>(carriage_return));
    port(ch).send(line);
    // Traced once sent, so the trace's write does not hold the bytes up.
    if (m_trace.on()) {
        trace("send " + std::string(serial_ports[ch.port].trace_word), line);
    }
}

void ChannelLayer::suspend_serial_channels() {
    for (const Channel& ch : m_channels) {
        if (ch.kind == Kind::serial) {
            port(ch).suspend();
        }
    }
}

void ChannelLayer::resume_serial_channels() {
    for (const Channel& ch : m_channels) {
        if (ch.kind == Kind::serial) {
            port(ch).resume();
        }
    }
}

void ChannelLayer::close_all_channels() {
    for (Channel& ch : m_channels) {
        if (ch.kind == Kind::serial) {
            // Closed before the channel is reset, because the reset clears the port index that
            // finds it. Clearing m_port_open also stops tell_hang_ups from reporting this port.
            port(ch).close();
            m_port_open[ch.port] = false;
        } else if (ch.kind == Kind::device) {
            m_input.close();
        }
        ch = Channel{};
    }
}

// Returns when one of the channels has a byte queued, or when a port whose hang-up ends waits has
// gone away. It takes no byte itself and does not poll the timer. A channel that is not serial is
// refused before the waiting starts.
void ChannelLayer::wait_for_input(std::initializer_list<int> channels) {
    std::array<bool, serial_ports.size()> wanted{};
    for (const int number : channels) {
        wanted[serial_channel(number).port] = true;
    }
    for (;;) {
        tell_hang_ups();
        unsigned waited = 0;
        for (std::size_t at = 0; at < serial_ports.size(); ++at) {
            if (!wanted[at]) {
                continue;
            }
            const ReceiveQueue& queue = m_serial[at]->queue();
            // Looked at before the hang-up, so bytes left by a port that went away still end the
            // wait.
            if (!queue.empty()) {
                return;
            }
            // A port that went away will never deliver again; waiting on it
            // would only wake at once for ever. One whose hang-up ends the
            // wait is read next by the caller; the other is no longer
            // waited for.
            if (queue.hung_up()) {
                if (serial_ports[at].hang_up == HangUp::ends_waits) {
                    return;
                }
                continue;
            }
            waited |= port_bit(serial_ports[at]);
        }
        // The mask is 0 when the ports asked for are all gone and none of them ends waits. The
        // loop is then left only by the break or terminate exception.
        wait_serial(waited);
    }
}

void ChannelLayer::tell_hang_ups() {
    for (std::size_t at = 0; at < serial_ports.size(); ++at) {
        // One warning for each opening of a port, and only for the kind whose hang-up faults the
        // next read; the other kind ends the wait, and the caller's read reports it.
        if (!m_port_open[at] || m_hang_up_told[at] ||
            serial_ports[at].hang_up != HangUp::faults_next_read ||
            !m_serial[at]->queue().hung_up()) {
            continue;
        }
        m_hang_up_told[at] = true;
        m_notes.diagnostic(Priority::warning,
                           port_name(at) + hang_up_meaning +
                               ": the terminal goes on without it; its next read is fault 57");
    }
}

bool ChannelLayer::hung_up(int number) {
    Channel& ch = channel(number);
    return ch.kind == Kind::serial && port(ch).queue().hung_up();
}

void ChannelLayer::show() {
    if (m_trace.on()) {
        // One event for each pending bell, written before the model goes to the device.
        for (int bells = m_console.bells_pending(); bells > 0; --bells) {
            trace("beep");
        }
    }
    m_console_device.update(m_console);
}

void ChannelLayer::clear_screen() {
    m_console.clear_screen();
    show();
}

void ChannelLayer::move_cursor(int row, int column) {
    m_console.move_cursor(row, column);
    show();
}

void ChannelLayer::print_text(std::string_view text, LineEnd line_end) {
    m_console.print_text(text, line_end);
    show();
}

void ChannelLayer::print_text_at(int row, int column, std::string_view text, LineEnd line_end) {
    // Moves and prints on the model before one show, so the device gets a single update and not a
    // stop at the new position.
    m_console.move_cursor(row, column);
    m_console.print_text(text, line_end);
    show();
}

void ChannelLayer::print_number(std::int32_t value, LineEnd line_end) {
    m_console.print_number(value, line_end);
    show();
}

void ChannelLayer::beep() {
    m_console.ring_bell();
    show();
}

// Suspends the ports and pauses the timer while the interpreter runs the text, then undoes both.
// The name in screen, when given, only replaces the text in the trace. Text over the limit is
// refused before anything is suspended.
void ChannelLayer::run_command(std::string_view text, std::string_view screen) {
    if (text.size() > max_command_length) {
        illegal_function_call();
    }
    const std::string interpreter = m_commands.interpreter();
    suspend_serial_channels();
    m_timer.pause(m_clock.ticks());
    // Brings the device up to date before the program starts, so that what was printed earlier is
    // not still waiting.
    show();
    const std::uint64_t started_ms = m_clock.milliseconds();
    const SpawnOutcome outcome = m_commands.run({interpreter, "-c", std::string(text)}, m_console);
    if (m_trace.on()) {
        trace_screen(screen.empty() ? text : screen, started_ms, outcome);
    }
    if (m_console.cursor().row == ConsoleModel::rows) {
        m_console.end_of_line();
    }
    show();
    resume_serial_channels();
    m_timer.resume(m_clock.ticks());
    // Start failures are thrown only now, with the ports and the timer running again for whoever
    // handles the fault. A program that started and ended with an error status raises no fault
    // here.
    if (outcome == SpawnOutcome::no_memory) {
        throw Fault(fault_code::out_of_memory, "the interpreter " + interpreter +
                                                   " could not be started for \"" +
                                                   std::string(text) + "\": no memory");
    }
    if (outcome == SpawnOutcome::failed) {
        throw Fault(fault_code::illegal_function_call,
                    "the interpreter " + interpreter + " could not be started for \"" +
                        std::string(text) + "\" (is COMSPEC right?)");
    }
}

void ChannelLayer::note_fault(int code, int checkpoint, std::string_view meaning) {
    m_notes.event(Priority::error,
                  "ERROR " + std::to_string(code) + " AT LINE " + std::to_string(checkpoint) +
                      ": " + std::string(meaning),
                  DiagnosticEvent::fault, code, checkpoint, m_fault_port);
    // Cleared after use, so that a later fault without a port is not blamed on this one.
    m_fault_port = nullptr;
    if (m_trace.on()) {
        // The sim's converter reads this exact shape, as in "fault 57 checkpoint 100"; a change of
        // wording here must be made there as well.
        trace("fault " + std::to_string(code) + " checkpoint " + std::to_string(checkpoint));
    }
}

void ChannelLayer::note_stop(std::string_view why, Priority priority, std::string_view text) {
    m_notes.event(priority, text, DiagnosticEvent::stop, 0, 0, nullptr);
    if (m_trace.on()) {
        // The sim's converter and run_ending find the end of a run by this word and what follows
        // it.
        trace("stop", why);
    }
}

void ChannelLayer::note_touch(std::string_view key_code, std::string_view report) {
    if (!m_trace.on()) {
        return;
    }
    // An empty key code stands for a touch outside the keys.
    if (key_code.empty()) {
        trace("touch none", report);
    } else {
        trace("touch key " + escaped(key_code), report);
    }
}

void ChannelLayer::note_exit(int status) {
    if (m_trace.on()) {
        trace("exit " + std::to_string(status));
    }
}

void ChannelLayer::trace_screen(std::string_view screen, std::uint64_t started_ms,
                                SpawnOutcome outcome) {
    const std::uint64_t ended_ms = m_clock.milliseconds();
    // A start at 5000 ms and an end at 6500 give "screen MENU 1500 exit 0".
    std::string words =
        "screen " + escaped(screen) + " " + std::to_string(ended_ms - started_ms) + " ";
    if (outcome != SpawnOutcome::started) {
        words += "not-started";
    } else {
        const ProgramEnd end = m_commands.last_end().value_or(ProgramEnd{});
        words += end.kind == ProgramEnd::Kind::signalled ? "signal " : "exit ";
        words += std::to_string(end.number);
    }
    // Stamped with the start time although it is written after the program ended; the duration in
    // the words gives the end.
    m_trace.event(started_ms, words);
}

void ChannelLayer::set_timer_event(std::int32_t seconds, std::function<void()> handler) {
    m_timer.set(seconds, std::move(handler), m_clock.ticks());
}

void ChannelLayer::timer_on() {
    m_timer.on(m_clock.ticks());
}

void ChannelLayer::timer_off() {
    m_timer.off();
}

// Stop requests are served before the timer, so its handler does not run once the terminal has
// been told to end. During an error report the timer is polled with its handler held back.
void ChannelLayer::poll_events() {
    if (m_clock.terminate_requested()) {
        throw TerminateRequest();
    }
    if (m_clock.take_break()) {
        throw BreakKey();
    }
    m_timer.poll(m_clock.ticks(), m_in_error_report ? Serving::held_back : Serving::allowed);
    tell_hang_ups();
}

} // namespace tp
