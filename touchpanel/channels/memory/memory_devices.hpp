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
// Everything the terminal does is recorded: bytes sent per port, commands
// run (with the hook `on_command` standing in for the pop-up utility, which
// may draw on the console model and move its cursor), bells with their times,
// the rows the terminal printed, the serial waits, and one ordered log of all
// of it. When a wait finds nothing left in the script it throws `ScriptEnd`,
// which no part of the terminal catches; with a spin limit set, a terminal
// that keeps looking at its queues without ever waiting throws `Spinning`
// instead of hanging its test.

#include "devices.hpp"

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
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

class MemoryDevices final : public Devices {
  public:
    using Ticks = std::uint64_t;
    using CommandHook =
        std::function<SpawnOutcome(const std::vector<std::string>& argv, ConsoleModel& console)>;

    MemoryDevices();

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

    void set_environment(const std::string& name, const std::string& value);
    void remove_port(int port) { m_absent_ports.insert(port); }
    // The fault that opening the pointing device raises; 0 opens it.
    void set_device_open_fault(int code) { m_device_open_fault = code; }
    void set_redirected(bool redirected) { m_redirected = redirected; }

    CommandHook on_command;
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
    const std::string& sent(int port) const { return m_sent[static_cast<std::size_t>(port)]; }
    const std::vector<std::vector<std::string>>& commands() const { return m_commands; }
    const std::vector<Ticks>& bell_times() const { return m_bells; }
    // One line per observable effect, in order: "send 1 READY\r",
    // "command POP SCR4", "bell", "row 1 ABCDEFGH", "open 2", "suspend 1",
    // "close device", ... A "row" line is console output: a row whose text
    // the terminal changed, as it reads after the update, trailing blanks
    // dropped (what the pop-up utility draws is not the terminal's output and
    // is not logged).
    const std::vector<std::string>& log() const { return m_log; }
    // The port masks of the serial waits, in order, and how often the
    // terminal looked at a receive queue.
    const std::vector<unsigned>& serial_waits() const { return m_serial_waits; }
    int queue_looks() const { return m_queue_looks; }
    bool port_open(int port) const { return m_ports[static_cast<std::size_t>(port)].open; }
    bool device_is_open() const { return m_device_open; }
    int key_waits() const { return m_key_waits; }
    // The diagnostics, each as "<priority> text" ("3 ERROR 68 AT LINE 22: ...").
    const std::vector<std::string>& diagnostics() const { return m_diagnostics; }
    int console_updates() const { return m_console_updates; }

    // --- Devices ------------------------------------------------------------
    void serial_open(const SerialSettings& settings) override;
    ReceiveQueue& serial_queue(int port) override;
    void serial_send(int port, std::string_view bytes) override;
    std::int32_t serial_transmit_free(int port) override;
    void serial_suspend(int port) override;
    void serial_resume(int port) override;
    void serial_close(int port) override;
    void wait_serial(unsigned port_mask) override;
    void device_open(std::string_view name) override;
    std::optional<std::uint8_t> device_read_byte() override;
    void device_close() override;
    void console_update(ConsoleModel& model) override;
    bool console_redirected() override { return m_redirected; }
    std::optional<std::string> environment(std::string_view name) override;
    SpawnOutcome run_program(const std::vector<std::string>& argv, ConsoleModel& console) override;
    std::uint64_t clock_ticks() override { return m_now; }
    bool take_break() override;
    bool terminate_requested() override { return m_terminate; }
    void discard_typeahead() override {}
    void pause_briefly() override {}
    void wait_for_key() override;
    std::optional<ProgramEnd> last_program_end() override { return program_end; }
    void diagnostic(Priority priority, std::string_view text) override {
        m_diagnostics.push_back(std::to_string(static_cast<int>(priority)) + " " +
                                std::string(text));
    }
    void event(Priority priority, std::string_view text, DiagnosticEvent kind, int fault,
               int checkpoint, int port) override {
        diagnostic(priority, text);
        if (kind == DiagnosticEvent::fault) {
            m_faults.push_back({fault, checkpoint, port});
        }
    }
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
    struct Port {
        bool open = false;
        bool suspended = false;
        ReceiveQueue queue;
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
    std::array<Port, 3> m_ports;
    std::array<std::string, 3> m_sent;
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
    std::map<std::string, std::string, std::less<>> m_environment;
    std::vector<std::vector<std::string>> m_commands;
    std::vector<Ticks> m_bells;
    std::vector<std::string> m_log;
    std::array<std::string, ConsoleModel::rows + 1> m_rows_seen;
    // The cells behind m_rows_seen, once a look has taken them.
    std::array<std::uint16_t, ConsoleModel::rows * ConsoleModel::columns> m_cells_seen{};
    bool m_cells_seen_valid = false;
    std::vector<unsigned> m_serial_waits;
    int m_queue_looks = 0;
    int m_looks_in_a_row = 0;
    int m_spin_limit = 0;
    std::vector<std::string> m_diagnostics;
    std::vector<FaultFields> m_faults;
};

} // namespace tp
