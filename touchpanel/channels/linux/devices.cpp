/*
 * Joins the serial ports, POINT, the console, the command runner and the notes into one set of
 * devices sharing the signals and a single wait. An opened port is registered with that wait and
 * taken off it before it is destroyed. Faults from opening a device are rethrown with the same
 * code and the name of the port or file in front. A command borrows the keyboard and screen, after
 * which the keyboard mode, the cursor and the picture of the screen are brought back into line.
 */
#include "touchpanel/channels/linux/devices.hpp"

#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/linux/command.hpp"
#include "touchpanel/channels/linux/posix_call.hpp"
#include "tp/clock.hpp"
#include "tp/device_holders.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace tp {

LinuxDevices::LinuxDevices(LinuxDevicesOptions options)
    : m_options(std::move(options)), m_console(m_options.keyboard_fd, m_options.screen_fd, m_wait) {
    adopt_orphans();
    // The callback uses the console, the ports and POINT; all of these members are constructed by
    // the time the constructor's body runs.
    m_wait.after_a_stop([this] { put_modes_back(); });
}

void LinuxDevices::put_modes_back() {
    m_console.take_back();
    for (const Port& port : m_ports) {
        if (LinuxSerialPort* open_port = port.opened()) {
            open_port->put_settings_back();
        }
    }
    m_point.put_mode_back();
}

LinuxDevices::~LinuxDevices() {
    // Nothing a command started draws on after the terminal has handed the
    // screen back.
    if (m_commands.any_run()) {
        end_what_commands_left(m_signals);
    }
    // Port has no destructor that does this, so the closing is spelled out: close() takes the port
    // off the wait and then frees it.
    for (Port& port : m_ports) {
        port.close();
    }
    m_point.close();
}

namespace {

// The console's size in columns and rows, when the screen is a terminal
// that knows it.
std::optional<std::pair<int, int>> console_size(int screen_fd) {
    winsize size{};
    // A terminal that does not know its size can report 0, so a zero in either direction counts as
    // unknown.
    if (::isatty(screen_fd) == 0 || ::ioctl(screen_fd, TIOCGWINSZ, &size) != 0 ||
        size.ws_col == 0 || size.ws_row == 0) {
        return std::nullopt;
    }
    return std::pair<int, int>(size.ws_col, size.ws_row);
}

} // namespace

Fault LinuxDevices::Port::named(const Fault& fault) {
    // The code stays as it was and only the text grows, to role, origin and detail, as in "host
    // port TOUCHPANEL_COM1=/tmp is not a terminal device".
    return Fault(fault.code(), std::string(m_described.role_name) + " " + origin() + " " +
                                   std::string(fault.detail()));
}

void LinuxDevices::Port::open() {
    // Opening an open port starts with closing it, so the old device is released before the path
    // is opened again. If the new open then fails, the port stays closed.
    close();
    try {
        m_open = std::make_unique<LinuxSerialPort>(path(), m_devices.m_wait);
    } catch (const std::bad_alloc&) {
        throw Fault(fault_code::out_of_memory, std::string(m_described.role_name) + " " + origin() +
                                                   ": no memory for its queues");
    } catch (const Fault& fault) {
        throw named(fault);
    }
    // Registered only once the construction has succeeded, so the wait is not given a port that
    // failed to open.
    m_devices.m_wait.set_port(m_described, m_open.get());
    // True for the open that completes the set, whichever port comes last, and again when one port
    // is reopened while the other is open; the check for sharers and the ready notice are then
    // repeated.
    const bool all_open = std::ranges::all_of(
        m_devices.m_ports, [](const Port& port) { return port.opened() != nullptr; });
    if (all_open) {
        m_devices.warn_about_sharers();
    }
    if (m_devices.m_options.notifier != nullptr && all_open) {
        const Settings& settings = m_devices.m_options.settings;
        m_devices.m_options.notifier->ready(
            "serving host " + port_path(settings, port_described(PortRole::host)) +
            " and auxiliary " + port_path(settings, port_described(PortRole::auxiliary)));
    }
}

void LinuxDevices::warn_about_sharers() {
    // Another program that has a line open reads the host's bytes or
    // writes into the conversation: name it, so the journal says why. Both
    // ports are looked for in one pass over /proc, once both are open.
    if (m_options.diagnostics == nullptr) {
        return;
    }
    std::vector<std::string> paths;
    for (Port& port : m_ports) {
        paths.push_back(port.path());
    }
    // The result is read by position: holders[0] belongs to paths[0], and so to m_ports[0] and
    // serial_ports[0]. The three must keep the same order.
    const std::vector<std::vector<DeviceHolder>> holders = device_holders(paths);
    for (std::size_t index = 0; index < m_ports.size(); ++index) {
        if (holders[index].empty()) {
            continue;
        }
        m_reporter.diagnostic(Priority::warning,
                              std::string(serial_ports[index].role_name) + " " +
                                  m_ports[index].origin() + " is open in another program too (" +
                                  describe_holders(holders[index]) +
                                  "): it shares the line with the terminal; keep it off the port "
                                  "(see touchpanel(1), \"Other programs on the ports\")");
    }
}

ReceiveQueue& LinuxDevices::Port::queue() {
    // Which queue this is changes with open() and close(), so a caller must fetch it again after
    // either and not keep the reference.
    return m_open ? m_open->queue() : m_closed_queue;
}

void LinuxDevices::Port::send(std::string_view bytes) {
    if (m_open) {
        m_open->send(bytes);
    }
}

std::int32_t LinuxDevices::Port::transmit_free() {
    // A closed port reports its full capacity, so a sender that checks for room is not held up;
    // send() then drops the bytes.
    return m_open ? m_open->transmit_free() : LinuxSerialPort::transmit_capacity;
}

void LinuxDevices::Port::suspend() {
    if (m_open) {
        m_open->suspend();
    }
}

void LinuxDevices::Port::resume() {
    if (m_open) {
        try {
            m_open->resume();
        } catch (const Fault& fault) {
            throw named(fault);
        }
    }
}

void LinuxDevices::Port::close() {
    // The wait must let go of the port before the object is destroyed, or it would be left with a
    // dangling pointer. On a port that is not open both steps change nothing, which lets open()
    // call this unconditionally.
    m_devices.m_wait.set_port(m_described, nullptr);
    m_open.reset();
}

void LinuxDevices::Port::take_arrived() {
    if (m_open) {
        m_open->take_input(LinuxSerialPort::Overflow::keep_in_device);
    }
}

void LinuxDevices::notify_status(const std::string& text) const {
    if (m_options.notifier != nullptr) {
        m_options.notifier->status(text);
    }
}

// Makes a relative name absolute by putting the working directory before it: POINT in /srv becomes
// /srv/POINT, and in / it becomes /POINT. Links and ".." stay as written. When getcwd fails, for
// instance because the directory is longer than the buffer, the name is returned unchanged.
std::string LinuxDevices::Point::path(std::string_view name) {
    if (name.starts_with('/')) {
        return std::string(name);
    }
    std::string directory(4096, '\0');
    if (::getcwd(directory.data(), directory.size()) == nullptr) {
        return std::string(name);
    }
    // Cuts the buffer at the terminating NUL; without this the slash and the name would land after
    // thousands of zero bytes.
    directory.resize(std::char_traits<char>::length(directory.c_str()));
    return directory + (directory.ends_with('/') ? "" : "/") + std::string(name);
}

void LinuxDevices::Point::open(std::string_view name) {
    m_device.reset();
    const std::string shown = path(name);
    // Set before the open is tried, because the fault text below and those of later reads start
    // with it.
    m_shown = std::string(name) + " " + shown;
    // The status has to go out before the open, which may block until the FIFO has a writer. A
    // failing stat is passed over here, and the open goes ahead regardless.
    if (struct stat info{}; ::stat(shown.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        m_devices.notify_status("waiting for a writer of " + shown);
    }
    try {
        m_device = std::make_unique<LinuxPointDevice>(name, m_devices.m_wait,
                                                      m_devices.m_options.diagnostics, shown);
    } catch (const Fault& fault) {
        throw Fault(fault.code(), m_shown + " " + std::string(fault.detail()));
    }
}

std::optional<std::uint8_t> LinuxDevices::Point::read_byte() {
    if (!m_device) {
        return std::nullopt;
    }
    try {
        return m_device->read_byte();
    } catch (const Fault& fault) {
        throw Fault(fault.code(), m_shown + " " + std::string(fault.detail()));
    }
}

void LinuxDevices::Point::put_mode_back() {
    if (m_device) {
        m_device->put_mode_back();
    }
}

void LinuxDevices::Reporter::diagnostic(Priority priority, std::string_view text) {
    if (m_devices.m_options.diagnostics != nullptr) {
        m_devices.m_options.diagnostics->diagnostic(priority, text);
    }
}

void LinuxDevices::Reporter::event(Priority priority, std::string_view text, DiagnosticEvent kind,
                                   int fault, int checkpoint, const PortDescription* port) {
    // The first of a fault and its stop says what stopped the terminal.
    if (kind == DiagnosticEvent::fault) {
        m_stopped_by =
            "stopped: ERROR " + std::to_string(fault) + " AT LINE " + std::to_string(checkpoint);
    } else if (kind == DiagnosticEvent::stop && m_stopped_by.empty()) {
        m_stopped_by = std::string(text);
    }
    const LinuxDevicesOptions& options = m_devices.m_options;
    // The service manager hears of a stop here only when a terminate request is pending. This
    // comes before the check for a sink, so it works without diagnostics too.
    if (kind == DiagnosticEvent::stop && m_devices.m_signals.terminate_requested() &&
        options.notifier != nullptr) {
        options.notifier->stopping(text);
    }
    if (options.diagnostics == nullptr) {
        return;
    }
    DiagnosticFields fields{kind, fault, checkpoint};
    std::string path;
    if (port != nullptr) {
        path = port_path(options.settings, *port);
        fields.port_variable = port->variable;
        fields.port_path = path;
    }
    options.diagnostics->event(priority, text, fields);
}

void LinuxDevices::report_start(std::string_view version) {
    const Settings& settings = m_options.settings;
    std::string line = "touchpanel " + std::string(version) + " starting: host port " +
                       port_origin(settings, port_described(PortRole::host)) + ", auxiliary port " +
                       port_origin(settings, port_described(PortRole::auxiliary)) + ", POINT " +
                       m_point.path("POINT") + ", interpreter " + interpreter_origin(settings);
    if (m_options.diagnostics != nullptr) {
        m_options.diagnostics->event(Priority::info, line,
                                     DiagnosticFields{DiagnosticEvent::start});
    }
    // A size of 80x24 gives the warning and 80x25 does not; an unknown size, such as that of a
    // redirected screen, gives none.
    if (const auto size = console_size(m_options.screen_fd);
        size && (size->first < 80 || size->second < 25)) {
        m_reporter.diagnostic(Priority::warning,
                              "the console is " + std::to_string(size->first) + "x" +
                                  std::to_string(size->second) +
                                  ", smaller than the 80x25 the terminal draws: what lies past "
                                  "its edge is not seen");
    }
}

SpawnOutcome LinuxDevices::Commands::run(const std::vector<std::string>& argv,
                                         ConsoleModel& console) {
    LinuxConsole& screen = m_devices.m_console;
    // Drawn first, so that the command's output follows everything the model holds and the
    // terminal's cursor stands where `shown` expects it.
    screen.update(console);
    // The model's column can be 81 while a wrap is pending, but the terminal reports no column
    // past its last. Clamped, 81 becomes 80; an answer of column 80 in the same row then equals
    // `shown`, and the model keeps its 81.
    const CursorPosition shown{console.cursor().row,
                               std::min(console.cursor().column, ConsoleModel::columns)};
    screen.hand_over();
    // Cleared so that last_end() does not report the previous command's end when this one fails to
    // start.
    m_program_end.reset();
    const SpawnOutcome outcome = run_and_wait(argv, screen.keyboard_fd(), screen.screen_fd(),
                                              m_devices.m_signals, &m_program_end);
    m_any_run = true;
    // What the command left behind is reaped as it ends, in the one wait.
    m_devices.m_wait.reap_children_with(reap_what_commands_left);
    // Comes before the check of the outcome, so the keyboard also gets our mode back when the
    // command did not start.
    screen.take_back();
    if (outcome != SpawnOutcome::started) {
        return outcome;
    }
    if (!m_devices.m_signals.terminate_requested()) {
        if (const auto position = screen.ask_cursor(); position && *position != shown) {
            console.set_cursor(*position);
        }
    }
    // The command may have written anything on the screen, so neither the model nor the renderer
    // may go on relying on what it held before.
    console.forget_contents();
    screen.forget();
    return outcome;
}

void LinuxDevices::Console::discard_typeahead() {
    // A Ctrl+C pressed ahead is a typed-ahead key too.
    m_devices.m_signals.take_break();
    m_devices.m_console.discard_typeahead();
}

void LinuxDevices::Console::pause_briefly() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
    // A wait may return before its time, so the loop works towards a fixed deadline: woken after
    // 100 ms of the 300, it waits only for the remaining 200. A terminate request ends the pause
    // early.
    while (!m_devices.m_signals.terminate_requested()) {
        const int left = milliseconds_until(deadline);
        if (left == 0) {
            return;
        }
        m_devices.m_wait.until(-1, 0, left);
    }
}

void LinuxDevices::Console::wait_for_key(std::optional<std::chrono::seconds> stop_wait) {
    const std::string& stopped_by = m_devices.m_reporter.stopped_by();
    const std::string stopped = (stopped_by.empty() ? "stopped" : stopped_by) + ", ";
    m_devices.notify_status(
        stopped + (stop_wait ? "waiting " + std::to_string(stop_wait->count()) + " s or for a key"
                             : "waiting for a key"));
    if (!stop_wait) {
        m_devices.m_reporter.diagnostic(Priority::info,
                                        "waiting for a key on the keyboard before exiting");
        m_devices.m_console.wait_for_key();
        return;
    }
    const std::string seconds = std::to_string(stop_wait->count());
    m_devices.m_reporter.diagnostic(Priority::info,
                                    "waiting for a key on the keyboard, or " + seconds +
                                        " seconds (TOUCHPANEL_STOP_WAIT), before exiting");
    // False means that the limit passed.
    if (!m_devices.m_console.wait_for_key(*stop_wait)) {
        m_devices.m_reporter.diagnostic(Priority::info,
                                        "no key in " + seconds + " seconds: exiting");
    }
}

} // namespace tp
