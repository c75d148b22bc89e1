/*
 * Joins the serial ports, the point device, the console, signals, external commands and the
 * reporting sinks behind one object. Ports and the device exist only between open and close, and
 * the shared wait object holds a plain pointer to each open port, which has to be cleared before
 * that port is destroyed. Faults raised while opening, resuming or reading are thrown again with
 * the same code and a text naming the port or device. Running a program lends it the console,
 * after which the screen model and the real screen have to be brought together again.
 */
#include "linux_devices.hpp"

#include "fault.hpp"
#include "linux_clock.hpp"
#include "linux_command.hpp"
#include "posix_call.hpp"
#include "tp/clock.hpp"
#include "tp/device_holders.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <new>

namespace tp {

LinuxDevices::LinuxDevices(LinuxDevicesOptions options)
    : m_options(std::move(options)), m_console(m_options.keyboard_fd, m_options.screen_fd, m_wait) {
    // Makes this process the one that orphans of a command fall to, so they can still be found,
    // signalled and reaped after the command itself has ended.
    adopt_orphans();
    // The callback holds this, so the object must not move while m_wait can still call it.
    m_wait.after_a_stop([this] { put_modes_back(); });
}

void LinuxDevices::put_modes_back() {
    m_console.take_back();
    // Ports are stored under their own number, so slot 0 stays empty and is skipped here like a
    // closed port.
    for (auto& open_port : m_ports) {
        if (open_port) {
            open_port->put_settings_back();
        }
    }
    if (m_device) {
        m_device->put_mode_back();
    }
}

LinuxDevices::~LinuxDevices() {
    // Nothing a command started draws on after the terminal has handed the
    // screen back.
    if (m_commands_run) {
        end_what_commands_left(m_signals);
    }
    for (int number = 1; number <= 2; ++number) {
        // Going through serial_close clears the pointer in m_wait before each port is destroyed.
        serial_close(number);
    }
    m_device.reset();
}

namespace {

const char* port_variable(int number) {
    return number == 1 ? "TOUCHPANEL_COM1" : "TOUCHPANEL_COM2";
}
const char* port_role(int number) {
    return number == 1 ? "host port" : "auxiliary port";
}

// The console's size in columns and rows, when the screen is a terminal
// that knows it.
std::optional<std::pair<int, int>> console_size(int screen_fd) {
    winsize size{};
    if (::isatty(screen_fd) == 0 || ::ioctl(screen_fd, TIOCGWINSZ, &size) != 0 ||
        size.ws_col == 0 || size.ws_row == 0) {
        return std::nullopt;
    }
    return std::pair<int, int>(size.ws_col, size.ws_row);
}

} // namespace

// A variable that is set but empty counts as unset, here and in port_origin_from_environment; the
// two tests must agree, or a message would name the wrong source.
std::string port_path_from_environment(int number) {
    const char* variable = std::getenv(port_variable(number));
    if (variable != nullptr && *variable != '\0') {
        return variable;
    }
    return number == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

// With TOUCHPANEL_COM1 set to /dev/ttyS4 this gives "TOUCHPANEL_COM1=/dev/ttyS4"; with it unset,
// "/dev/ttyS0 (TOUCHPANEL_COM1 unset)".
std::string port_origin_from_environment(int number) {
    const std::string path = port_path_from_environment(number);
    const char* variable = std::getenv(port_variable(number));
    if (variable != nullptr && *variable != '\0') {
        return std::string(port_variable(number)) + "=" + path;
    }
    return path + " (" + port_variable(number) + " unset)";
}

// A path from the options wins over the environment, which is read again at each call and not
// remembered.
std::string LinuxDevices::port_path(int number) const {
    const std::string& given = number == 1 ? m_options.com1_path : m_options.com2_path;
    return given.empty() ? port_path_from_environment(number) : given;
}

// Null stands both for a number out of range and for a port that is not open, so callers need one
// test for the two.
LinuxSerialPort* LinuxDevices::port(int number) {
    if (number < 1 || number > 2) {
        return nullptr;
    }
    return m_ports[static_cast<std::size_t>(number)].get();
}

void LinuxDevices::serial_open(const SerialSettings& settings) {
    if (settings.port < 1 || settings.port > 2) {
        throw Fault(fault_code::device_unavailable);
    }
    // The old port has to go first: assigning to the slot alone would construct the new port while
    // the old one still held the line. If the open then fails, the slot stays empty and m_wait has
    // no pointer to it.
    serial_close(settings.port);
    auto& slot = m_ports[static_cast<std::size_t>(settings.port)];
    try {
        slot = std::make_unique<LinuxSerialPort>(port_path(settings.port), m_wait);
    } catch (const std::bad_alloc&) {
        throw Fault(fault_code::out_of_memory, std::string(port_role(settings.port)) + " " +
                                                   serial_origin(settings.port) +
                                                   ": no memory for its queues");
    } catch (const Fault& fault) {
        throw Fault(fault.code(), std::string(port_role(settings.port)) + " " +
                                      serial_origin(settings.port) + " " +
                                      std::string(fault.detail()));
    }
    // Registered only once construction has succeeded, so the wait never sees a port that failed
    // to open.
    m_wait.set_port(settings.port, slot.get());
    warn_about_sharers(settings.port);
    // Whichever open completes the pair announces readiness, in either order. Reopening one port
    // while the other is open announces it again.
    if (m_options.notifier != nullptr && port(1) != nullptr && port(2) != nullptr) {
        m_options.notifier->ready("serving host " + port_path(1) + " and auxiliary " +
                                  port_path(2));
    }
}

void LinuxDevices::warn_about_sharers(int number) {
    // Another program that has the line open reads the host's bytes or
    // writes into the conversation: name it, so the journal says why.
    if (m_options.diagnostics == nullptr) {
        return;
    }
    const std::vector<DeviceHolder> holders = device_holders(port_path(number));
    if (!holders.empty()) {
        diagnostic(Priority::warning,
                   std::string(port_role(number)) + " " + serial_origin(number) +
                       " is open in another program too (" + describe_holders(holders) +
                       "): it shares the line with the terminal; keep it off the port "
                       "(see touchpanel(1), \"Other programs on the ports\")");
    }
}

void LinuxDevices::notify_status(const std::string& text) const {
    if (m_options.notifier != nullptr) {
        m_options.notifier->status(text);
    }
}

// A path given in the options is shown bare, since no variable named it.
std::string LinuxDevices::serial_origin(int number) {
    const std::string& given = number == 1 ? m_options.com1_path : m_options.com2_path;
    return given.empty() ? port_origin_from_environment(number) : given;
}

// Joins a relative name to the working directory as text only; links and dots are not resolved,
// and the file need not exist. In /srv/panel, POINT becomes /srv/panel/POINT, and in / it becomes
// /POINT without a doubled slash. If getcwd fails, the name comes back unchanged.
std::string LinuxDevices::device_path(std::string_view name) {
    if (name.starts_with('/')) {
        return std::string(name);
    }
    std::string directory(4096, '\0');
    if (::getcwd(directory.data(), directory.size()) == nullptr) {
        return std::string(name);
    }
    // getcwd leaves a C string in the buffer; without this cut the zero bytes after it would end
    // up inside the joined path.
    directory.resize(std::char_traits<char>::length(directory.c_str()));
    return directory + (directory.ends_with('/') ? "" : "/") + std::string(name);
}

std::uint64_t LinuxDevices::clock_milliseconds() {
    return monotonic_milliseconds();
}

std::optional<ProgramEnd> LinuxDevices::last_program_end() {
    return m_program_end;
}

void LinuxDevices::diagnostic(Priority priority, std::string_view text) {
    if (m_options.diagnostics != nullptr) {
        m_options.diagnostics->diagnostic(priority, text);
    }
}

// The reason for the stop is recorded before the sinks are looked at, so wait_for_key can show it
// even when there are no diagnostics.
void LinuxDevices::event(Priority priority, std::string_view text, DiagnosticEvent kind, int fault,
                         int checkpoint, int port) {
    // The first of a fault and its stop says what stopped the terminal.
    if (kind == DiagnosticEvent::fault) {
        m_stopped_by =
            "stopped: ERROR " + std::to_string(fault) + " AT LINE " + std::to_string(checkpoint);
    } else if (kind == DiagnosticEvent::stop && m_stopped_by.empty()) {
        m_stopped_by = std::string(text);
    }
    if (kind == DiagnosticEvent::stop && m_signals.terminate_requested() &&
        m_options.notifier != nullptr) {
        m_options.notifier->stopping(text);
    }
    if (m_options.diagnostics == nullptr) {
        return;
    }
    DiagnosticFields fields{kind, fault, checkpoint};
    // Declared outside the block so that it lives until the sink has been called, should port_path
    // only refer to it.
    std::string path;
    if (port == 1 || port == 2) {
        path = port_path(port);
        fields.port_variable = port_variable(port);
        fields.port_path = path;
    }
    m_options.diagnostics->event(priority, text, fields);
}

void LinuxDevices::report_start(std::string_view version) {
    const auto interpreter = environment("COMSPEC");
    std::string line = "touchpanel " + std::string(version) + " starting: host port " +
                       serial_origin(1) + ", auxiliary port " + serial_origin(2) + ", POINT " +
                       device_path("POINT") + ", interpreter " +
                       (interpreter && !interpreter->empty() ? "COMSPEC=" + *interpreter
                                                             : "/bin/sh (COMSPEC unset)");
    if (m_options.diagnostics != nullptr) {
        m_options.diagnostics->event(Priority::info, line,
                                     DiagnosticFields{DiagnosticEvent::start});
    }
    // One short side is enough: 132x24 draws the warning although it is wide. A size that cannot
    // be learned draws none.
    if (const auto size = console_size(m_options.screen_fd);
        size && (size->first < 80 || size->second < 25)) {
        diagnostic(Priority::warning,
                   "the console is " + std::to_string(size->first) + "x" +
                       std::to_string(size->second) +
                       ", smaller than the 80x25 the terminal draws: what lies past its "
                       "edge is not seen");
    }
}

ReceiveQueue& LinuxDevices::serial_queue(int number) {
    LinuxSerialPort* open_port = port(number);
    return open_port != nullptr ? open_port->queue() : m_closed_queue;
}

void LinuxDevices::serial_send(int number, std::string_view bytes) {
    if (LinuxSerialPort* open_port = port(number)) {
        open_port->send(bytes);
    }
}

// A closed port reports its full capacity, so a caller that waits for room is not held up by it;
// serial_send then drops the bytes.
std::int32_t LinuxDevices::serial_transmit_free(int number) {
    LinuxSerialPort* open_port = port(number);
    return open_port != nullptr ? open_port->transmit_free() : LinuxSerialPort::transmit_capacity;
}

void LinuxDevices::serial_suspend(int number) {
    if (LinuxSerialPort* open_port = port(number)) {
        open_port->suspend();
    }
}

void LinuxDevices::serial_resume(int number) {
    if (LinuxSerialPort* open_port = port(number)) {
        try {
            open_port->resume();
        } catch (const Fault& fault) {
            throw Fault(fault.code(), std::string(port_role(number)) + " " + serial_origin(number) +
                                          " " + std::string(fault.detail()));
        }
    }
}

// The wait lets go of the port before it is destroyed; the other order would leave a dangling
// pointer in m_wait. Closing a port that is not open changes nothing.
void LinuxDevices::serial_close(int number) {
    if (number >= 1 && number <= 2) {
        m_wait.set_port(number, nullptr);
        m_ports[static_cast<std::size_t>(number)].reset();
    }
}

// A terminate request or a pending break counts as ready whatever the mask says, so wait_serial
// returns at once and the caller can act on it.
bool LinuxDevices::serial_ready(unsigned port_mask) {
    if (m_signals.terminate_requested() || m_signals.break_pending()) {
        return true;
    }
    for (int number = 1; number <= 2; ++number) {
        LinuxSerialPort* open_port = port(number);
        // A line that hung up is ready even with an empty queue; otherwise the caller would go on
        // waiting for bytes instead of learning of the hang-up.
        if ((port_mask & port_bit(number)) != 0 && open_port != nullptr &&
            (!open_port->queue().empty() || open_port->queue().hung_up())) {
            return true;
        }
    }
    return false;
}

void LinuxDevices::wait_serial(unsigned port_mask) {
    // The wake descriptor is drained only when the wait sees it fire: one
    // posted before this check (by a signal already looked at) ends the
    // wait early, which callers allow for; one posted after it is not lost.
    if (serial_ready(port_mask)) {
        return;
    }
    m_wait.until(-1, 0, -1, port_mask);
}

void LinuxDevices::serial_take_arrived(int number) {
    if (LinuxSerialPort* open_port = port(number)) {
        open_port->take_input(LinuxSerialPort::Overflow::keep_in_device);
    }
}

// The previous device is closed before anything else, so a failed open leaves none open. The shown
// name is kept in a member because device_read_byte puts it into its faults later.
void LinuxDevices::device_open(std::string_view name) {
    m_device.reset();
    const std::string shown = device_path(name);
    m_device_shown = std::string(name) + " " + shown;
    // Opening a FIFO can last until a writer comes, so the status has to be sent before the
    // constructor runs. A failed stat is passed over here, and the open itself decides.
    if (struct stat info{}; ::stat(shown.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        notify_status("waiting for a writer of " + shown);
    }
    try {
        m_device = std::make_unique<LinuxPointDevice>(name, m_wait, m_options.diagnostics, shown);
    } catch (const Fault& fault) {
        throw Fault(fault.code(), m_device_shown + " " + std::string(fault.detail()));
    }
}

std::optional<std::uint8_t> LinuxDevices::device_read_byte() {
    if (!m_device) {
        return std::nullopt;
    }
    try {
        return m_device->read_byte();
    } catch (const Fault& fault) {
        throw Fault(fault.code(), m_device_shown + " " + std::string(fault.detail()));
    }
}

void LinuxDevices::device_close() {
    m_device.reset();
}

void LinuxDevices::console_update(ConsoleModel& model) {
    m_console.update(model);
}

bool LinuxDevices::console_redirected() {
    return m_console.redirected();
}

std::optional<std::string> LinuxDevices::environment(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

SpawnOutcome LinuxDevices::run_program(const std::vector<std::string>& argv,
                                       ConsoleModel& console) {
    // Draws what is still pending, so the program starts on the screen the model describes and the
    // cursor stands where the comparison below expects it.
    m_console.update(console);
    // The model's column may lie past the last one, where a terminal's cursor cannot stand: with
    // 80 columns, 81 is compared as 80.
    const CursorPosition shown{console.cursor().row,
                               std::min(console.cursor().column, ConsoleModel::columns)};
    m_console.hand_over();
    // Cleared first, so a program that fails to start does not leave the previous one's end to be
    // read by last_program_end.
    m_program_end.reset();
    const SpawnOutcome outcome = run_and_wait(argv, m_console.keyboard_fd(), m_console.screen_fd(),
                                              m_signals, &m_program_end);
    m_commands_run = true;
    // What the command left behind is reaped as it ends, in the one wait.
    m_wait.reap_children_with(reap_what_commands_left);
    // Done before the outcome is looked at, so the console comes back after a failed start too.
    m_console.take_back();
    if (outcome != SpawnOutcome::started) {
        return outcome;
    }
    if (!m_signals.terminate_requested()) {
        // The model's cursor moves only when the program moved the real one. An equal answer keeps
        // a model column of 81, which the reported 80 would otherwise overwrite.
        if (const auto position = m_console.ask_cursor(); position && *position != shown) {
            console.set_cursor(*position);
        }
    }
    // The program may have drawn anything, so both the model and the console drop what they knew
    // of the screen; otherwise the next update could leave out cells it believes are already
    // drawn.
    console.forget_contents();
    m_console.forget();
    return outcome;
}

std::uint64_t LinuxDevices::clock_ticks() {
    return monotonic_ticks();
}

bool LinuxDevices::take_break() {
    return m_signals.take_break();
}

bool LinuxDevices::terminate_requested() {
    return m_signals.terminate_requested();
}

void LinuxDevices::discard_typeahead() {
    // A Ctrl+C pressed ahead is a typed-ahead key too.
    m_signals.take_break();
    m_console.discard_typeahead();
}

void LinuxDevices::pause_briefly() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
    // The wait can end early for other reasons, so the loop goes back to it with the time left
    // until the fixed deadline. A terminate request ends the pause at once; a break does not.
    while (!m_signals.terminate_requested()) {
        const int left = milliseconds_until(deadline);
        if (left == 0) {
            return;
        }
        m_wait.until(-1, 0, left);
    }
}

void LinuxDevices::wait_for_key() {
    const std::string stopped = (m_stopped_by.empty() ? "stopped" : m_stopped_by) + ", ";
    notify_status(stopped + (m_options.stop_wait
                                 ? "waiting " + std::to_string(m_options.stop_wait->count()) +
                                       " s or for a key"
                                 : "waiting for a key"));
    if (!m_options.stop_wait) {
        diagnostic(Priority::info, "waiting for a key on the keyboard before exiting");
        m_console.wait_for_key();
        return;
    }
    const std::string seconds = std::to_string(m_options.stop_wait->count());
    diagnostic(Priority::info, "waiting for a key on the keyboard, or " + seconds +
                                   " seconds (TOUCHPANEL_STOP_WAIT), before exiting");
    if (!m_console.wait_for_key(*m_options.stop_wait)) {
        diagnostic(Priority::info, "no key in " + seconds + " seconds: exiting");
    }
}

// Nullopt means waiting for a key without a limit. An unset or empty value gives it silently, a
// malformed or out-of-range one with a warning, so a bad setting does not keep the terminal from
// running.
std::optional<std::chrono::seconds> parse_stop_wait(const char* value,
                                                    DiagnosticSink& diagnostics) {
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    const std::string_view text(value);
    constexpr long max_seconds = 86400;
    long seconds = 0;
    // Five digits are enough for 86400 and keep stol far from overflow. Signs, blanks and units
    // such as "30s" fail the digit test, and so does "000030" by its length.
    const bool digits =
        text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
        seconds = std::stol(std::string(text));
    }
    // The range still needs its own test: "0" and "99999" both pass as digits and are refused
    // here.
    if (!digits || seconds < 1 || seconds > max_seconds) {
        diagnostics.diagnostic(Priority::warning,
                               "TOUCHPANEL_STOP_WAIT=" + std::string(text) +
                                   " is not a number of seconds from 1 to 86400: "
                                   "the stop waits for a key only");
        return std::nullopt;
    }
    return std::chrono::seconds(seconds);
}

} // namespace tp
