/*
 * Plays a script of timed events to in-memory ports, a pointing device, a console, a clock and a
 * command runner. The public input calls build an Event; schedule applies it at once or keeps it
 * in m_script, and advance_to later takes it out and hands it to apply, which fills queues or sets
 * flags. A serial wait or device read with nothing to return steps the clock from event to event.
 * The nested device classes reach the shared state through m_devices, so an event applied during
 * one device's wait changes what the others see.
 */
#include "touchpanel/channels/memory/devices.hpp"

#include "touchpanel/channels/fault.hpp"

#include <algorithm>
#include <span>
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

// An event due now or earlier is applied before the call returns, with its time raised to m_now:
// at tick 50, a time of 30 counts as 50. So m_script is given only events later than m_now.
void MemoryDevices::schedule(Event event, std::optional<Ticks> at) {
    event.at = at.value_or(m_now);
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

void MemoryDevices::apply(const Event& event) {
    using Kind = Event::Kind;
    const bool for_port = event.kind == Kind::port_bytes || event.kind == Kind::line_error ||
                          event.kind == Kind::hang_up;
    // Comes before m_ports is indexed: an event whose port number port_numbered does not find is
    // dropped here. Device and key events carry port 0 and skip the check.
    if (for_port && port_numbered(event.port) == nullptr) {
        return;
    }
    Port* port = for_port ? &m_ports[port_index(event.port)] : nullptr;
    // Judged when the event falls due, not when it was scheduled: bytes set for tick 10 are
    // received if the port is opened at tick 5.
    const bool receiving = port != nullptr && port->m_open && !port->m_suspended;
    switch (event.kind) {
    case Kind::port_bytes:
        if (receiving) {
            port->m_queue.push(event.bytes);
        }
        break;
    case Kind::line_error:
        if (receiving) {
            port->m_queue.push_with_line_error(static_cast<std::uint8_t>(event.bytes[0]));
        }
        break;
    case Kind::hang_up:
        port->m_queue.set_hang_up();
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

// The clock stands at each event's own time while that event is applied, and goes on to the
// requested time at the end. From tick 10 with events at 12 and 20, advance_to(15) applies the
// first, leaves the second and ends at 15. A time already past changes nothing.
void MemoryDevices::advance_to(Ticks time) {
    while (!m_script.empty() && m_script.begin()->at <= time) {
        // The node owns the event after it leaves the set, so the reference stays valid through
        // apply and the string is not copied.
        const auto node = m_script.extract(m_script.begin());
        const Event& event = node.value();
        m_now = std::max(m_now, event.at);
        apply(event);
    }
    m_now = std::max(m_now, time);
}

void MemoryDevices::Port::open() {
    if (m_devices.m_absent_ports.contains(m_number)) {
        throw Fault(fault_code::device_unavailable);
    }
    m_open = true;
    m_suspended = false;
    m_queue.clear();
    m_devices.record("open " + std::to_string(m_number));
}

// The count of looks in a row restarts at a serial wait, a device read or a command. With a limit
// of 3, three looks return the queue and the fourth throws; with 0 the second test is not reached.
ReceiveQueue& MemoryDevices::Port::queue() {
    ++m_devices.m_queue_looks;
    if (m_devices.m_spin_limit > 0 && ++m_devices.m_looks_in_a_row > m_devices.m_spin_limit) {
        throw Spinning();
    }
    return m_queue;
}

void MemoryDevices::Port::send(std::string_view bytes) {
    m_sent += bytes;
    m_devices.record("send " + std::to_string(m_number) + " " + std::string(bytes));
    // Called last, so a hook that answers with arrive and no time has its bytes in an open port's
    // queue before send returns.
    if (m_devices.on_send) {
        m_devices.on_send(m_number, bytes);
    }
}

std::int32_t MemoryDevices::Port::transmit_free() {
    return static_cast<std::int32_t>(ReceiveQueue::capacity);
}

void MemoryDevices::Port::suspend() {
    m_suspended = true;
    m_queue.clear();
    m_devices.record("suspend " + std::to_string(m_number));
}

void MemoryDevices::Port::resume() {
    m_suspended = false;
    m_queue.clear();
    m_devices.record("resume " + std::to_string(m_number));
}

void MemoryDevices::Port::close() {
    m_open = false;
    m_devices.record("close " + std::to_string(m_number));
}

// A pending break or terminate request ends a wait whatever the mask. A hung-up port counts as
// ready even with an empty queue, so a wait on it does not run on to the end of the script.
bool MemoryDevices::serial_ready(unsigned port_mask) const {
    if (m_break || m_terminate) {
        return true;
    }
    for (std::size_t at = 0; at < m_ports.size(); ++at) {
        const ReceiveQueue& queue = m_ports[at].m_queue;
        if ((port_mask & port_bit(serial_ports[at])) != 0 && (!queue.empty() || queue.hung_up())) {
            return true;
        }
    }
    return false;
}

void MemoryDevices::VirtualClock::wait_serial(unsigned port_mask) {
    m_devices.m_serial_waits.push_back(port_mask);
    m_devices.m_looks_in_a_row = 0;
    while (!m_devices.serial_ready(port_mask)) {
        if (!m_devices.step_clock()) {
            throw ScriptEnd();
        }
    }
}

void MemoryDevices::Input::open(std::string_view name) {
    if (m_devices.m_device_open_fault != 0) {
        throw Fault(m_devices.m_device_open_fault);
    }
    m_devices.m_device_open = true;
    m_devices.record("open device " + std::string(name));
}

// The order of the tests matters: a terminate request wins over waiting bytes, and waiting bytes
// are delivered before a failure or the end is reported. Failure wins over the end. A break key
// press does not end the read.
std::optional<std::uint8_t> MemoryDevices::Input::read_byte() {
    MemoryDevices& d = m_devices;
    d.m_looks_in_a_row = 0;
    for (;;) {
        if (d.m_terminate) {
            throw TerminateRequest();
        }
        if (!d.m_device_input.empty()) {
            const std::uint8_t byte = d.m_device_input.front();
            d.m_device_input.pop_front();
            return byte;
        }
        if (d.m_device_failed) {
            throw Fault(fault_code::device_io_error);
        }
        if (d.m_device_at_end) {
            return std::nullopt;
        }
        if (!d.step_clock()) {
            throw ScriptEnd();
        }
    }
}

void MemoryDevices::Input::close() {
    m_devices.m_device_open = false;
    m_devices.record("close device");
}

void MemoryDevices::Console::update(ConsoleModel& model) {
    MemoryDevices& d = m_devices;
    if (d.before_console_update) {
        d.before_console_update();
    }
    ++d.m_console_updates;
    for (int bells = model.take_bells(); bells > 0; --bells) {
        d.m_bells.push_back(d.m_now);
        d.record("bell");
    }
    model.take_scrolls();
    d.record_rows(model, RowChanges::recorded);
}

void MemoryDevices::record_rows(const ConsoleModel& model, RowChanges changes) {
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        // A row whose cells are as at the last look reads as it did then.
        const auto cells = model.row_cells(row);
        const auto cells_seen =
            m_cells_seen.begin() + static_cast<std::ptrdiff_t>((row - 1) * ConsoleModel::columns);
        if (m_cells_seen_valid && std::equal(cells.begin(), cells.end(), cells_seen)) {
            continue;
        }
        // The text of a row taken silently is made only when a recorded look
        // needs it, from the cells taken.
        const std::uint32_t bit = std::uint32_t{1} << row;
        std::string& seen = m_rows_seen[static_cast<std::size_t>(row)];
        if (changes == RowChanges::taken_silently) {
            std::copy(cells.begin(), cells.end(), cells_seen);
            m_rows_taken_silently |= bit;
            continue;
        }
        // Must run before the copy below overwrites the cells. If a command drew MENU over a row
        // and the terminal puts the old text back, seen becomes MENU first, so the restored text
        // differs and is logged.
        if ((m_rows_taken_silently & bit) != 0) {
            seen = ConsoleModel::text_of(std::span<const std::uint16_t, ConsoleModel::columns>(
                &*cells_seen, ConsoleModel::columns));
            seen.erase(seen.find_last_not_of(' ') + 1);
            m_rows_taken_silently &= ~bit;
        }
        std::copy(cells.begin(), cells.end(), cells_seen);
        std::string text = model.row_text(row);
        text.erase(text.find_last_not_of(' ') + 1);
        if (text != seen) {
            record("row " + std::to_string(row) + " " + text);
            seen = std::move(text);
        }
    }
    m_cells_seen_valid = true;
}

SpawnOutcome MemoryDevices::Commands::run(const std::vector<std::string>& argv,
                                          ConsoleModel& console) {
    MemoryDevices& d = m_devices;
    d.m_commands.push_back(argv);
    std::string line = "command";
    for (std::size_t i = 2; i < argv.size(); ++i) {
        line += " " + argv[i];
    }
    d.record(line);
    d.m_looks_in_a_row = 0;
    SpawnOutcome outcome = SpawnOutcome::started;
    if (d.on_command) {
        outcome = d.on_command(argv, console);
    }
    d.record_rows(console, RowChanges::taken_silently);
    // Events that fall due while the command runs are applied before it returns: from tick 100
    // with a duration of 50, those up to 150.
    d.advance_to(d.m_now + d.command_duration);
    return outcome;
}

void MemoryDevices::Console::wait_for_key(std::optional<std::chrono::seconds> limit) {
    ++m_devices.m_key_waits;
    m_devices.record(limit ? "key wait " + std::to_string(limit->count()) + " s" : "key wait");
}

void MemoryDevices::Recorder::diagnostic(Priority priority, std::string_view text) {
    m_devices.m_diagnostics.push_back(std::to_string(static_cast<int>(priority)) + " " +
                                      std::string(text));
}

// Every kind leaves its text as a diagnostic, but the numbers are kept for faults only, with port
// 0 when there is no port.
void MemoryDevices::Recorder::event(Priority priority, std::string_view text, DiagnosticEvent kind,
                                    int fault, int checkpoint, const PortDescription* port) {
    diagnostic(priority, text);
    if (kind == DiagnosticEvent::fault) {
        m_devices.m_faults.push_back({fault, checkpoint, port != nullptr ? port->number : 0});
    }
}

} // namespace tp
