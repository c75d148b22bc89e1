/*
 * Keeps a terminal's devices in memory and drives them from a script of timed events, with ports
 * picked by number. Input calls go through schedule to apply, at once or when advance_to reaches
 * their time; wait_serial and device_read_byte pull the clock forward while they have nothing to
 * return, and run_program moves it by command_duration. serial_open lets arriving bytes into a
 * port's queue, and serial_suspend and serial_close shut them out. Sends, commands, bells and
 * changed rows end up in one ordered log through record.
 */
#include "memory_devices.hpp"

#include "fault.hpp"

#include <algorithm>
#include <utility>

namespace tp {

MemoryDevices::MemoryDevices() = default;

MemoryDevices::Event MemoryDevices::make_event(Event::Kind kind, int port, std::string bytes) {
    Event event;
    event.kind = kind;
    event.port = port;
    event.bytes = std::move(bytes);
    return event;
}

void MemoryDevices::schedule(Event event, std::optional<Ticks> at) {
    event.at = at.value_or(m_now);
    // Breaks ties between equal times, so that two events for tick 100 are applied in the order
    // they were scheduled.
    event.order = m_next_order++;
    if (event.at <= m_now) {
        event.at = m_now;
        apply(event);
        return;
    }
    m_script.insert(std::move(event));
}

void MemoryDevices::arrive(int port, std::string_view bytes, std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::port_bytes, port, std::string(bytes)), at);
}

void MemoryDevices::arrive_with_line_error(int port, std::uint8_t byte, std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::line_error, port, std::string(1, static_cast<char>(byte))),
             at);
}

void MemoryDevices::hang_up(int port, std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::hang_up, port, {}), at);
}

void MemoryDevices::device_bytes(std::string_view bytes, std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::device_bytes, 0, std::string(bytes)), at);
}

void MemoryDevices::touch(std::string_view report, std::optional<Ticks> at) {
    device_bytes(std::string(report) + "\r\n", at);
}

void MemoryDevices::device_end(std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::device_end, 0, {}), at);
}

void MemoryDevices::device_failure(std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::device_failure, 0, {}), at);
}

void MemoryDevices::press_break(std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::break_key, 0, {}), at);
}

void MemoryDevices::request_terminate(std::optional<Ticks> at) {
    schedule(make_event(Event::Kind::terminate, 0, {}), at);
}

void MemoryDevices::set_environment(const std::string& name, const std::string& value) {
    m_environment[name] = value;
}

void MemoryDevices::apply(const Event& event) {
    using Kind = Event::Kind;
    // The port number is the index itself, so m_ports needs an element for every number passed in.
    // Device and key events carry port 0 and take a reference to element 0 that they never use.
    Port& port = m_ports[static_cast<std::size_t>(event.port)];
    const bool receiving = port.open && !port.suspended;
    switch (event.kind) {
    case Kind::port_bytes:
        if (receiving) {
            port.queue.push(event.bytes);
        }
        break;
    case Kind::line_error:
        if (receiving) {
            port.queue.push_with_line_error(static_cast<std::uint8_t>(event.bytes[0]));
        }
        break;
    case Kind::hang_up:
        // Does not depend on receiving, so a closed or suspended port is marked too.
        port.queue.set_hang_up();
        break;
    case Kind::device_bytes:
        for (const char c : event.bytes) {
            m_device_input.push_back(static_cast<std::uint8_t>(c));
        }
        break;
    case Kind::device_end:
        m_device_at_end = true;
        break;
    case Kind::device_failure:
        m_device_failed = true;
        break;
    case Kind::break_key:
        m_break = true;
        break;
    case Kind::terminate:
        m_terminate = true;
        break;
    }
}

bool MemoryDevices::step_clock() {
    if (m_script.empty()) {
        return false;
    }
    advance_to(m_script.begin()->at);
    return true;
}

void MemoryDevices::advance_to(Ticks time) {
    while (!m_script.empty() && m_script.begin()->at <= time) {
        // Copied because the erase below destroys the element, and apply still needs the event
        // afterwards.
        const Event event = *m_script.begin();
        m_script.erase(m_script.begin());
        m_now = std::max(m_now, event.at);
        apply(event);
    }
    m_now = std::max(m_now, time);
}

void MemoryDevices::serial_open(const SerialSettings& settings) {
    if (m_absent_ports.contains(settings.port)) {
        throw Fault(fault_code::device_unavailable);
    }
    Port& port = m_ports[static_cast<std::size_t>(settings.port)];
    port.open = true;
    port.suspended = false;
    port.queue.clear();
    record("open " + std::to_string(settings.port));
}

ReceiveQueue& MemoryDevices::serial_queue(int port) {
    ++m_queue_looks;
    if (m_spin_limit > 0 && ++m_looks_in_a_row > m_spin_limit) {
        throw Spinning();
    }
    return m_ports[static_cast<std::size_t>(port)].queue;
}

void MemoryDevices::serial_send(int port, std::string_view bytes) {
    m_sent[static_cast<std::size_t>(port)] += bytes;
    record("send " + std::to_string(port) + " " + std::string(bytes));
}

// Sent bytes go straight to m_sent and never take up room, so the whole capacity is reported for
// any port at any time.
std::int32_t MemoryDevices::serial_transmit_free(int /*port*/) {
    return static_cast<std::int32_t>(ReceiveQueue::capacity);
}

void MemoryDevices::serial_suspend(int port) {
    Port& p = m_ports[static_cast<std::size_t>(port)];
    p.suspended = true;
    p.queue.clear();
    record("suspend " + std::to_string(port));
}

void MemoryDevices::serial_resume(int port) {
    Port& p = m_ports[static_cast<std::size_t>(port)];
    p.suspended = false;
    p.queue.clear();
    record("resume " + std::to_string(port));
}

void MemoryDevices::serial_close(int port) {
    m_ports[static_cast<std::size_t>(port)].open = false;
    record("close " + std::to_string(port));
}

bool MemoryDevices::serial_ready(unsigned port_mask) const {
    if (m_break || m_terminate) {
        return true;
    }
    for (int port = 1; port <= 2; ++port) {
        const ReceiveQueue& queue = m_ports[static_cast<std::size_t>(port)].queue;
        if ((port_mask & port_bit(port)) != 0 && (!queue.empty() || queue.hung_up())) {
            return true;
        }
    }
    return false;
}

void MemoryDevices::wait_serial(unsigned port_mask) {
    m_serial_waits.push_back(port_mask);
    m_looks_in_a_row = 0;
    // An event may concern something else, so the condition is tested again after each step. From
    // tick 0, if the next event is bytes at 900 for an open port in the mask, one step sets the
    // clock to 900 and the loop ends.
    while (!serial_ready(port_mask)) {
        if (!step_clock()) {
            throw ScriptEnd();
        }
    }
}

void MemoryDevices::device_open(std::string_view name) {
    if (m_device_open_fault != 0) {
        throw Fault(m_device_open_fault);
    }
    m_device_open = true;
    record("open device " + std::string(name));
}

std::optional<std::uint8_t> MemoryDevices::device_read_byte() {
    m_looks_in_a_row = 0;
    for (;;) {
        if (m_terminate) {
            throw TerminateRequest();
        }
        if (!m_device_input.empty()) {
            const std::uint8_t byte = m_device_input.front();
            m_device_input.pop_front();
            return byte;
        }
        if (m_device_failed) {
            throw Fault(fault_code::device_io_error);
        }
        if (m_device_at_end) {
            return std::nullopt;
        }
        if (!step_clock()) {
            throw ScriptEnd();
        }
    }
}

void MemoryDevices::device_close() {
    m_device_open = false;
    record("close device");
}

void MemoryDevices::console_update(ConsoleModel& model) {
    // A hook that throws leaves this update uncounted, with its bells and rows still to be taken
    // by a later one.
    if (before_console_update) {
        before_console_update();
    }
    ++m_console_updates;
    for (int bells = model.take_bells(); bells > 0; --bells) {
        m_bells.push_back(m_now);
        record("bell");
    }
    model.take_scrolls();
    record_rows(model, RowChanges::recorded);
}

void MemoryDevices::record_rows(const ConsoleModel& model, RowChanges changes) {
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        // A row whose cells are as at the last look reads as it did then.
        const auto cells = model.row_cells(row);
        const auto cells_seen =
            m_cells_seen.begin() + static_cast<std::ptrdiff_t>((row - 1) * ConsoleModel::columns);
        // The first look compares nothing, since m_cells_seen does not yet hold cells read from a
        // model.
        if (m_cells_seen_valid && std::equal(cells.begin(), cells.end(), cells_seen)) {
            continue;
        }
        std::copy(cells.begin(), cells.end(), cells_seen);
        std::string text = model.row_text(row);
        // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is erased. For "AB  " it gives 1, and erasing starts at 2.
        text.erase(text.find_last_not_of(' ') + 1);
        std::string& seen = m_rows_seen[static_cast<std::size_t>(row)];
        if (text != seen) {
            if (changes == RowChanges::recorded) {
                record("row " + std::to_string(row) + " " + text);
            }
            // Remembered in both modes: text a command drew is not logged now, but the next update
            // is compared with it, so putting the old text back gives a row line.
            seen = std::move(text);
        }
    }
    m_cells_seen_valid = true;
}

std::optional<std::string> MemoryDevices::environment(std::string_view name) {
    // Looks only in m_environment, not in the process's own environment. A name set to an empty
    // value gives an empty string, not nullopt.
    if (const auto it = m_environment.find(name); it != m_environment.end()) {
        return it->second;
    }
    return std::nullopt;
}

SpawnOutcome MemoryDevices::run_program(const std::vector<std::string>& argv,
                                        ConsoleModel& console) {
    m_commands.push_back(argv);
    std::string line = "command";
    // The first two arguments are left out: four arguments ending in POP and SCR4 are logged as
    // "command POP SCR4".
    for (std::size_t i = 2; i < argv.size(); ++i) {
        line += " " + argv[i];
    }
    record(line);
    m_looks_in_a_row = 0;
    SpawnOutcome outcome = SpawnOutcome::started;
    if (on_command) {
        outcome = on_command(argv, console);
    }
    // What the hook drew counts as already seen, so the next update logs only what changes after
    // it.
    record_rows(console, RowChanges::taken_silently);
    advance_to(m_now + command_duration);
    return outcome;
}

// Reading clears the flag, so two presses before a call give one true. Until it is taken,
// serial_ready stays true and wait_serial returns without moving the clock.
bool MemoryDevices::take_break() {
    return std::exchange(m_break, false);
}

// Returns at once: neither the clock nor the script moves.
void MemoryDevices::wait_for_key() {
    ++m_key_waits;
    record("key wait");
}

} // namespace tp
