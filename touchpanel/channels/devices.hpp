#pragma once
// The devices under the channel layer: the one seam between the terminal and
// its platform.
//
// `ChannelLayer` holds every rule the terminal relies on (line framing, marks
// and fault codes, the console's printing rules, the timer, the order of work
// around a command). What is left is raw device work, and that is this
// interface, with two realisations: the Linux one (termios serial ports, the
// POINT file, the real terminal, posix_spawn, a monotonic clock, signals) and
// the in-memory one used by the tests (scripted ports and touch lines, a
// virtual clock, a record of everything sent, run and rung).
//
// Serial ports are numbered 1 (the host port) and 2 (the auxiliary port).
// Failures are thrown as `Fault` with the codes given below; waits that a
// terminate request (SIGTERM, SIGHUP) cuts short throw `TerminateRequest`.
// Nothing here runs the program's own code in the background: background work
// only fills the receive queues and sets their marks.

#include "console_model.hpp"
#include "diagnostics.hpp"
#include "receive_queue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct SerialSettings {
    int port = 1;
    int baud = 9600;
    char parity = 'N';
    int data_bits = 8;
    int stop_bits = 1;
    // Modem status lines that the port ignores (CD0, CS0, DS0).
    bool ignore_carrier = true;
    bool ignore_cts = true;
    bool ignore_dsr = true;
};

enum class SpawnOutcome { started, no_memory, failed };

// How a program that was started ended: its exit status, or the signal
// that ended it.
struct ProgramEnd {
    enum class Kind { exited, signalled } kind = Kind::exited;
    int number = 0;
};

inline constexpr unsigned port_bit(int port) {
    return 1U << port;
}

class Devices {
  public:
    Devices() = default;
    Devices(const Devices&) = delete;
    Devices& operator=(const Devices&) = delete;
    virtual ~Devices() = default;

    // --- Serial ports ---------------------------------------------------
    // Opens and programs the port and starts receiving into its queue with
    // the queue empty and both marks clear; DTR and RTS raised. Fault 68 when
    // the machine does not have the port, 7 when there is no memory.
    virtual void serial_open(const SerialSettings& settings) = 0;
    virtual ReceiveQueue& serial_queue(int port) = 0;
    // Queues bytes for sending unchanged; waits only while the 512-byte
    // transmit queue is full.
    virtual void serial_send(int port, std::string_view bytes) = 0;
    virtual std::int32_t serial_transmit_free(int port) = 0;
    // Waits until the transmit queue is empty, drops RTS (DTR stays), stops
    // receiving and discards the receive queue.
    virtual void serial_suspend(int port) = 0;
    // Programs the port again, raises both lines, starts receiving with an
    // empty queue and clear marks. Fault 7 when there is no memory.
    virtual void serial_resume(int port) = 0;
    // Waits until the transmit queue is empty, drops DTR and RTS, puts back
    // the settings the port had before it was opened and releases it.
    virtual void serial_close(int port) = 0;
    // Blocks until a port in `port_mask` (bits from `port_bit`) has a byte
    // waiting or is hung up, or the break key was pressed or a terminate
    // request is pending. Returns at once when one of these holds already;
    // it may also return early, so callers check and wait again.
    virtual void wait_serial(unsigned port_mask) = 0;
    // Takes into the port's queue, without waiting, what has arrived for it
    // and fits, so that a look at the queue's size is exact; what does not
    // fit stays where it is, for the program that goes on reading. Nothing
    // to do where the background fills the queues as bytes arrive.
    virtual void serial_take_arrived(int /*port*/) {}

    // --- The pointing device ----------------------------------------------
    // Opens the named file for sequential input; a terminal device is put in
    // raw mode. Faults 53, 70, 75, 76, and 57 when raw mode is refused.
    virtual void device_open(std::string_view name) = 0;
    // The next byte, or nullopt at the end of the file (end for good).
    // Waits without a time limit; the break key does not cut it short, a
    // terminate request does. Fault 57 when the device fails the read.
    virtual std::optional<std::uint8_t> device_read_byte() = 0;
    virtual void device_close() = 0;

    // --- Console ------------------------------------------------------------
    // Brings the screen up to date with the model, consuming its bells and
    // scrolls.
    virtual void console_update(ConsoleModel& model) = 0;
    // True when standard input or standard output is not the terminal.
    virtual bool console_redirected() = 0;

    // --- Commands ---------------------------------------------------------
    virtual std::optional<std::string> environment(std::string_view name) = 0;
    // Runs the program with the arguments (argv[0] first), handing it the
    // terminal as the user had it, and waits for it to end. Afterwards takes
    // the terminal back, puts the cursor position the program left into the
    // model (unchanged when it cannot be learned) and marks the model's cells
    // as possibly drawn over. Never throws a Fault: a program that cannot be
    // started is reported by the outcome.
    virtual SpawnOutcome run_program(const std::vector<std::string>& argv,
                                     ConsoleModel& console) = 0;

    // --- Clock, keyboard, signals -------------------------------------------
    // A monotonic count of clock ticks at 1193180/65536 per second.
    virtual std::uint64_t clock_ticks() = 0;
    // True once for each press of the break key since the last call.
    virtual bool take_break() = 0;
    virtual bool terminate_requested() = 0;
    // For the stop notice: throw away keys typed ahead, pause briefly, and
    // wait for one key press without echo (or end of input, or a terminate
    // request).
    virtual void discard_typeahead() = 0;
    virtual void pause_briefly() = 0;
    virtual void wait_for_key() = 0;

    // --- For whoever looks after the terminal ---------------------------------
    // Names, the clock and notes for the diagnostics and the trace; none of
    // it changes what the terminal does. The defaults suit a platform that
    // has nothing better to say.
    // The path serial port 1 or 2 opens, and the same with what chose it
    // (on Linux "TOUCHPANEL_COM1=/dev/ttyUSB0").
    virtual std::string serial_path(int port) { return "COM" + std::to_string(port); }
    virtual std::string serial_origin(int port) { return serial_path(port); }
    // The path a device channel's name opens.
    virtual std::string device_path(std::string_view name) { return std::string(name); }
    // Milliseconds of a monotonic clock.
    virtual std::uint64_t clock_milliseconds() { return clock_ticks() * 65536000U / 1193180U; }
    // How the program of the last `run_program` that started one ended.
    virtual std::optional<ProgramEnd> last_program_end() { return std::nullopt; }
    // One line of diagnostics (diagnostics.hpp); dropped unless a platform
    // has somewhere to put it.
    virtual void diagnostic(Priority /*priority*/, std::string_view /*text*/) {}
    // The line of an event (a fault, a stop) with its fields: `port` is the
    // serial port it concerns (1, 2), 0 for none; a platform fills in what
    // it calls the port.
    virtual void event(Priority priority, std::string_view text, DiagnosticEvent /*kind*/,
                       int /*fault*/, int /*checkpoint*/, int /*port*/) {
        diagnostic(priority, text);
    }
};

} // namespace tp
