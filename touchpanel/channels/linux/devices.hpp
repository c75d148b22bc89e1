#pragma once
// The Linux realisation of the devices: termios serial ports received on the
// program's own thread, the POINT file, the terminal on standard input and output,
// posix_spawn for commands, CLOCK_MONOTONIC for the timer, and signals for
// the break key (SIGINT) and terminate requests (SIGTERM, SIGHUP).
//
// Construct one, wrap its devices in a ChannelLayer and run the terminal:
//
//     tp::LinuxDevices devices(tp::LinuxDevicesOptions{});
//     tp::ChannelLayer channels(devices.devices());
//
// Each device is an object of its own (a `SerialPort` per port, the POINT
// file, the console, the command runner and the notes; the clock is the one
// wait, linux/wait.hpp); they share the signals and that wait.
//
// Construction installs the signal handlers and switches the keyboard (when
// it is a terminal) to no echo, non-canonical input; the destructor closes
// any port or device still open, hands the screen back (scroll region reset,
// cursor below the output), puts the keyboard's settings back and restores
// the earlier signal handlers; what a command left running is ended first
// (linux/command.hpp). When the program goes on after a stop (SIGTSTP or
// SIGSTOP from outside, then SIGCONT), the keyboard, the ports and a POINT
// terminal get the terminal's modes again, in the next pass of a wait. Only
// one LinuxDevices may exist at a time (std::logic_error otherwise).
//
// Serial port 1 is the device that the settings' TOUCHPANEL_COM1 names,
// else /dev/ttyS0; port 2 likewise with TOUCHPANEL_COM2, /dev/ttyS1
// (serial_ports.hpp, settings.hpp); the interpreter is COMSPEC, else
// /bin/sh. Every wait blocks in one poll() on what it waits for, the wake
// descriptor that signals post and the open serial ports, whose queues it
// fills meanwhile (linux/wait.hpp), so an idle wait costs no CPU and
// receiving needs no thread of its own; the only other thread is the one
// that announces a slow open of POINT, for the time of that open
// (linux/point_device.hpp). The faults each operation raises are those of
// devices.hpp; details in linux/serial_port.hpp, linux/point_device.hpp,
// linux/console.hpp and linux/command.hpp.
//
// Diagnostics (diagnostics.hpp) go to `diagnostics` when given: the faults
// of an open carry what went wrong in Linux terms, prefixed here with which
// port or file it was ("host port TOUCHPANEL_COM1=/tmp is not a terminal
// device"); a long wait for POINT's writer is announced; `report_start`
// writes the start-up line and warns of a console smaller than 80x25.
//
// The service manager is told (`notifier`, when given) what the terminal
// waits for: "waiting for a writer of POINT" while its FIFO has none,
// READY with "serving host PATH and auxiliary PATH" once both ports are
// open, and after a stop "stopped: ERROR 57 AT LINE 303, waiting 60 s"
// (or what else stopped it) while the stop waits for its key, as long as
// the logic's limit allows (stop_wait.hpp).
//
// After a command the cursor is asked from the terminal. When the answer is
// where the console's cursor was shown, the console keeps its own position,
// so a pending wrap at column 81 survives a command that did not move it.

#include "touchpanel/channels/devices.hpp"
#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/linux/console.hpp"
#include "touchpanel/channels/linux/point_device.hpp"
#include "touchpanel/channels/linux/serial_port.hpp"
#include "touchpanel/channels/linux/signals.hpp"
#include "touchpanel/channels/linux/wait.hpp"
#include "touchpanel/channels/settings.hpp"
#include "tp/service_notify.hpp"

#include <array>
#include <memory>
#include <string>

namespace tp {

struct LinuxDevicesOptions {
    // The ports' devices and the interpreter.
    Settings settings{};
    // The keyboard and the screen (not owned); commands get them as their
    // standard input and output.
    int keyboard_fd = 0;
    int screen_fd = 1;
    // Where diagnostics go (not owned); none when null.
    DiagnosticSink* diagnostics = nullptr;
    // Readiness and status for the service manager (not owned); none when null.
    const ServiceNotifier* notifier = nullptr;
};

class LinuxDevices {
  public:
    explicit LinuxDevices(LinuxDevicesOptions options);
    LinuxDevices(const LinuxDevices&) = delete;
    LinuxDevices& operator=(const LinuxDevices&) = delete;
    ~LinuxDevices();

    // The devices, for a ChannelLayer.
    const Devices& devices() const { return m_devices; }
    // Serial port 1 or 2.
    SerialPort& serial(int number) { return m_ports[port_index(number)]; }

    // The start-up line of the diagnostics, and a warning when the console
    // is smaller than 80x25 (the terminal runs all the same).
    void report_start(std::string_view version);

    static constexpr int pause_ms = 300;

  private:
    // A warning for each port that another process has open, naming it.
    void warn_about_sharers();

    class Port final : public SerialPort {
      public:
        Port(LinuxDevices& devices, const PortDescription& described)
            : m_devices(devices), m_described(described) {}
        void open() override;
        ReceiveQueue& queue() override;
        void send(std::string_view bytes) override;
        std::int32_t transmit_free() override;
        void suspend() override;
        void resume() override;
        void close() override;
        void take_arrived() override;
        std::string path() override { return port_path(m_devices.m_options.settings, m_described); }
        std::string origin() override {
            return port_origin(m_devices.m_options.settings, m_described);
        }

        // The port while it is open, else nullptr.
        LinuxSerialPort* opened() const { return m_open.get(); }

      private:
        // A fault of the port, with its role and origin before the detail.
        Fault named(const Fault& fault);

        LinuxDevices& m_devices;
        const PortDescription& m_described;
        std::unique_ptr<LinuxSerialPort> m_open;
        // What the port shows while it is not open: nothing waiting, no marks.
        ReceiveQueue m_closed_queue;
    };
    class Point final : public InputDevice {
      public:
        explicit Point(LinuxDevices& devices) : m_devices(devices) {}
        void open(std::string_view name) override;
        std::optional<std::uint8_t> read_byte() override;
        void close() override { m_device.reset(); }
        std::string path(std::string_view name) override;

        void put_mode_back();

      private:
        LinuxDevices& m_devices;
        std::unique_ptr<LinuxPointDevice> m_device;
        // What the diagnostics call the device: its name and path.
        std::string m_shown;
    };
    class Console final : public ConsoleDevice {
      public:
        explicit Console(LinuxDevices& devices) : m_devices(devices) {}
        void update(ConsoleModel& model) override { m_devices.m_console.update(model); }
        bool redirected() override { return m_devices.m_console.redirected(); }
        void discard_typeahead() override;
        void pause_briefly() override;
        void wait_for_key(std::optional<std::chrono::seconds> limit) override;

      private:
        LinuxDevices& m_devices;
    };
    class Commands final : public CommandRunner {
      public:
        explicit Commands(LinuxDevices& devices) : m_devices(devices) {}
        std::string interpreter() override { return tp::interpreter(m_devices.m_options.settings); }
        SpawnOutcome run(const std::vector<std::string>& argv, ConsoleModel& console) override;
        std::optional<ProgramEnd> last_end() override { return m_program_end; }

        bool any_run() const { return m_any_run; }

      private:
        LinuxDevices& m_devices;
        std::optional<ProgramEnd> m_program_end;
        bool m_any_run = false;
    };
    class Reporter final : public Notes {
      public:
        explicit Reporter(LinuxDevices& devices) : m_devices(devices) {}
        void diagnostic(Priority priority, std::string_view text) override;
        void event(Priority priority, std::string_view text, DiagnosticEvent kind, int fault,
                   int checkpoint, const PortDescription* port) override;

        // What stopped the terminal, for the status while the stop waits.
        const std::string& stopped_by() const { return m_stopped_by; }

      private:
        LinuxDevices& m_devices;
        std::string m_stopped_by;
    };

    // After a stop (SIGCONT): the keyboard's, the ports' and a POINT
    // terminal's modes as the terminal had them.
    void put_modes_back();
    void notify_status(const std::string& text) const;

    LinuxDevicesOptions m_options;
    LinuxSignals m_signals;
    LinuxWait m_wait{m_signals};
    LinuxConsole m_console;
    std::array<Port, serial_ports.size()> m_ports{Port(*this, serial_ports[0]),
                                                  Port(*this, serial_ports[1])};
    Point m_point{*this};
    Console m_console_device{*this};
    Commands m_commands{*this};
    Reporter m_reporter{*this};
    Devices m_devices{.serial = {&m_ports[0], &m_ports[1]},
                      .input = &m_point,
                      .console = &m_console_device,
                      .clock = &m_wait,
                      .commands = &m_commands,
                      .notes = &m_reporter};
};

} // namespace tp
