#pragma once
// The in-memory devices: a scripted platform for running the terminal's logic
// in tests and fuzzers without a port, a terminal or a clock.
//
// Time is a virtual tick count. A script schedules what arrives and when:
// bytes on a serial port, bytes or the end on the pointing device, a break
// key press, a terminate request. Waits move the clock forward to the next
// scheduled event, so a 15-second period costs no real time. Bytes that
// arrive on a port that is closed or suspended are lost, as on the real line;
// an open port's 512-byte queue overflows as a real one does.
//
// Each device is an object of its own (`devices()` gives them to a
// ChannelLayer); they share the script and the clock. Everything the
// terminal does is recorded: bytes sent per port, commands
// run (with the hook `on_command` standing in for the pop-up utility, which
// may draw on the console model and move its cursor), bells with their times,
// the rows the terminal printed, the serial waits, and one ordered log of all
// of it. When a wait finds nothing left in the script it throws `ScriptEnd`,
// which no part of the terminal catches; with a spin limit set, a terminal
// that keeps looking at its queues without ever waiting throws `Spinning`
// instead of hanging its test.

#include "touchpanel/channels/devices.hpp"
#include "touchpanel/channels/settings.hpp"

#include <array>
#include <deque>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tp {

class ScriptEnd : public std::runtime_error {
  public:
    ScriptEnd() : std::runtime_error("the script has nothing more to deliver") {}
};

class Spinning : public std::runtime_error {
  public:
    Spinning() : std::runtime_error("the terminal polls its queues without waiting") {}
};

class MemoryDevices {
  public:
    using Ticks = std::uint64_t;
    using CommandHook =
        std::function<SpawnOutcome(const std::vector<std::string>& argv, ConsoleModel& console)>;

    MemoryDevices();
    MemoryDevices(const MemoryDevices&) = delete;
    MemoryDevices& operator=(const MemoryDevices&) = delete;

    // The devices, for a ChannelLayer.
    const Devices& devices() const { return m_devices; }

    // --- The script -------------------------------------------------------
    // `at` is an absolute virtual time; the default is "now".
    void arrive(int port, std::string_view bytes, std::optional<Ticks> at = {});
    void arrive_with_line_error(int port, std::uint8_t byte, std::optional<Ticks> at = {});
    void hang_up(int port, std::optional<Ticks> at = {});
    // Bytes from the pointing device; `touch` adds the carriage return and
    // line feed a driver ends its reports with.
    void device_bytes(std::string_view bytes, std::optional<Ticks> at = {});
    void touch(std::string_view report, std::optional<Ticks> at = {});
    void device_end(std::optional<Ticks> at = {});
    void device_failure(std::optional<Ticks> at = {});
    void press_break(std::optional<Ticks> at = {});
    void request_terminate(std::optional<Ticks> at = {});

    // The interpreter as COMSPEC gives it; empty (the default) is /bin/sh.
    void set_comspec(std::string comspec) { m_settings.comspec = std::move(comspec); }
    void remove_port(int port) { m_absent_ports.insert(port); }
    // The fault that opening the pointing device raises; 0 opens it.
    void set_device_open_fault(int code) { m_device_open_fault = code; }
    void set_redirected(bool redirected) { m_redirected = redirected; }

    CommandHook on_command;
    // Sees every line sent on a serial port (1, 2), after it is recorded.
    std::function<void(int port, std::string_view bytes)> on_send;
    Ticks command_duration = 0;
    // How a program that was started ended, as the trace shows it.
    ProgramEnd program_end{};
    // Called before each console update; may throw (a console that fails).
    std::function<void()> before_console_update;
    // Throw `Spinning` after this many looks at the queues in a row with no
    // wait, device read or command between them; 0 never throws.
    void set_spin_limit(int looks) { m_spin_limit = looks; }

    // --- What happened ----------------------------------------------------
    Ticks now() const { return m_now; }
    void advance_to(Ticks time);
    const std::string& sent(int port) const { return m_ports[port_index(port)].m_sent; }
    const std::vector<std::vector<std::string>>& commands() const { return m_commands; }
    const std::vector<Ticks>& bell_times() const { return m_bells; }
    // One line per observable effect, in order: "send 1 READY\r",
    // "command POP SCR4", "bell", "row 1 ABCDEFGH", "open 2", "suspend 1",
    // "close device", "key wait" (a wait for a key, "key wait 60 s" when it
    // has a limit), ... A "row" line is console output: a row whose text
    // the terminal changed, as it reads after the update, trailing blanks
    // dropped (what the pop-up utility draws is not the terminal's output and
    // is not logged).
    const std::vector<std::string>& log() const { return m_log; }
    // The port masks of the serial waits, in order, and how often the
    // terminal looked at a receive queue.
    const std::vector<unsigned>& serial_waits() const { return m_serial_waits; }
    int queue_looks() const { return m_queue_looks; }
    bool port_open(int port) const { return m_ports[port_index(port)].m_open; }
    bool device_is_open() const { return m_device_open; }
    int key_waits() const { return m_key_waits; }
    // The diagnostics, each as "<priority> text" ("3 ERROR 68 AT LINE 22: ...").
    const std::vector<std::string>& diagnostics() const { return m_diagnostics; }
    int console_updates() const { return m_console_updates; }

    // The faults as the diagnostics' fields gave them.
    struct FaultFields {
        int fault = 0;
        int checkpoint = 0;
        int port = 0; // the serial port it concerns, 0 for none
        bool operator==(const FaultFields&) const = default;
    };
    const std::vector<FaultFields>& faults() const { return m_faults; }

  private:
    struct Event {
        enum class Kind {
            port_bytes,
            line_error,
            hang_up,
            device_bytes,
            device_end,
            device_failure,
            break_key,
            terminate
        };
        Ticks at = 0;
        std::uint64_t order = 0;
        Kind kind = Kind::port_bytes;
        int port = 0;
        std::string bytes;
        bool operator<(const Event& other) const {
            return at != other.at ? at < other.at : order < other.order;
        }
    };
    class Port final : public SerialPort {
      public:
        Port(MemoryDevices& devices, int number) : m_devices(devices), m_number(number) {}
        void open() override;
        ReceiveQueue& queue() override;
        void send(std::string_view bytes) override;
        std::int32_t transmit_free() override;
        void suspend() override;
        void resume() override;
        void close() override;
        std::string path() override { return "COM" + std::to_string(m_number); }

        MemoryDevices& m_devices;
        int m_number;
        bool m_open = false;
        bool m_suspended = false;
        ReceiveQueue m_queue;
        std::string m_sent;
    };
    class Input final : public InputDevice {
      public:
        explicit Input(MemoryDevices& devices) : m_devices(devices) {}
        void open(std::string_view name) override;
        std::optional<std::uint8_t> read_byte() override;
        void close() override;

      private:
        MemoryDevices& m_devices;
    };
    class Console final : public ConsoleDevice {
      public:
        explicit Console(MemoryDevices& devices) : m_devices(devices) {}
        void update(ConsoleModel& model) override;
        bool redirected() override { return m_devices.m_redirected; }
        void discard_typeahead() override {}
        void pause_briefly() override {}
        void wait_for_key(std::optional<std::chrono::seconds> limit) override;

      private:
        MemoryDevices& m_devices;
    };
    class VirtualClock final : public Clock {
      public:
        explicit VirtualClock(MemoryDevices& devices) : m_devices(devices) {}
        std::uint64_t ticks() override { return m_devices.m_now; }
        bool take_break() override { return std::exchange(m_devices.m_break, false); }
        bool terminate_requested() override { return m_devices.m_terminate; }
        void wait_serial(unsigned port_mask) override;

      private:
        MemoryDevices& m_devices;
    };
    class Commands final : public CommandRunner {
      public:
        explicit Commands(MemoryDevices& devices) : m_devices(devices) {}
        std::string interpreter() override { return tp::interpreter(m_devices.m_settings); }
        SpawnOutcome run(const std::vector<std::string>& argv, ConsoleModel& console) override;
        std::optional<ProgramEnd> last_end() override { return m_devices.program_end; }

      private:
        MemoryDevices& m_devices;
    };
    class Recorder final : public Notes {
      public:
        explicit Recorder(MemoryDevices& devices) : m_devices(devices) {}
        void diagnostic(Priority priority, std::string_view text) override;
        void event(Priority priority, std::string_view text, DiagnosticEvent kind, int fault,
                   int checkpoint, const PortDescription* port) override;

      private:
        MemoryDevices& m_devices;
    };

    static Event make_event(Event::Kind kind, int port, std::string bytes);
    void schedule(Event event, std::optional<Ticks> at);
    void apply(const Event& event);
    // Moves the clock to the next event and applies every event due then;
    // false when the script is empty.
    bool step_clock();
    bool serial_ready(unsigned port_mask) const;
    void record(std::string line) { m_log.push_back(std::move(line)); }
    // Logs the rows whose text changed since the last look, and remembers
    // the model's rows as they are now.
    // Whether a row that changed goes into the log, or is only taken as seen.
    enum class RowChanges { recorded, taken_silently };
    void record_rows(const ConsoleModel& model, RowChanges changes);

    Ticks m_now = 0;
    std::uint64_t m_next_order = 0;
    std::multiset<Event> m_script;
    std::array<Port, serial_ports.size()> m_ports{Port(*this, serial_ports[0].number),
                                                  Port(*this, serial_ports[1].number)};
    Input m_input{*this};
    Console m_console{*this};
    VirtualClock m_clock{*this};
    Commands m_runner{*this};
    Recorder m_recorder{*this};
    Devices m_devices{.serial = {&m_ports[0], &m_ports[1]},
                      .input = &m_input,
                      .console = &m_console,
                      .clock = &m_clock,
                      .commands = &m_runner,
                      .notes = &m_recorder};
    Settings m_settings;
    std::set<int> m_absent_ports;
    std::deque<std::uint8_t> m_device_input;
    bool m_device_at_end = false;
    bool m_device_failed = false;
    bool m_device_open = false;
    int m_device_open_fault = 0;
    bool m_break = false;
    bool m_terminate = false;
    bool m_redirected = false;
    int m_key_waits = 0;
    int m_console_updates = 0;
    std::vector<std::vector<std::string>> m_commands;
    std::vector<Ticks> m_bells;
    std::vector<std::string> m_log;
    std::array<std::string, ConsoleModel::rows + 1> m_rows_seen;
    // The cells behind m_rows_seen, once a look has taken them.
    std::array<std::uint16_t, ConsoleModel::rows * ConsoleModel::columns> m_cells_seen{};
    bool m_cells_seen_valid = false;
    // Bit r: row r's cells were taken silently and m_rows_seen[r] is not yet
    // their text.
    std::uint32_t m_rows_taken_silently = 0;
    std::vector<unsigned> m_serial_waits;
    int m_queue_looks = 0;
    int m_looks_in_a_row = 0;
    int m_spin_limit = 0;
    std::vector<std::string> m_diagnostics;
    std::vector<FaultFields> m_faults;
};

} // namespace tp
