#pragma once
// The devices under the channel layer: the one seam between the terminal and
// its platform.
//
// `ChannelLayer` holds every rule the terminal relies on (line framing, marks
// and fault codes, the console's printing rules, the timer, the order of work
// around a command). What is left is raw device work: one small interface
// per device, and `Devices`, the set the layer works on. There are two
// realisations: the Linux one (termios serial ports, the POINT file, the
// real terminal, posix_spawn, a monotonic clock, signals) and the in-memory
// one used by the tests (scripted ports and touch lines, a virtual clock, a
// record of everything sent, run and rung).
//
// There is one `SerialPort` object per port of `serial_ports`
// (serial_ports.hpp). Failures are thrown as `Fault` with the codes given
// below; waits that a terminate request (SIGTERM, SIGHUP) cuts short throw
// `TerminateRequest`. Nothing here runs the program's own code in the
// background: background work only fills the receive queues and sets their
// marks.

#include "touchpanel/channels/console_model.hpp"
#include "touchpanel/channels/diagnostics.hpp"
#include "touchpanel/channels/receive_queue.hpp"
#include "touchpanel/channels/serial_ports.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

enum class SpawnOutcome { started, no_memory, failed };

// How a program that was started ended: its exit status, or the signal
// that ended it.
struct ProgramEnd {
    enum class Kind { exited, signalled } kind = Kind::exited;
    int number = 0;
};

// What each device interface shares: a device is one object, never copied.
class Device {
  public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

  protected:
    ~Device() = default;
};

// One serial port. Both are programmed alike (9600 bit/s, no parity, 8 data
// bits, 1 stop bit, the modem status lines ignored, no flow control): the
// only settings the terminal's option strings can give.
class SerialPort : public Device {
  public:
    // Opens and programs the port and starts receiving into its queue with
    // the queue empty and both marks clear; DTR and RTS raised. Fault 68 when
    // the machine does not have the port, 7 when there is no memory.
    virtual void open() = 0;
    virtual ReceiveQueue& queue() = 0;
    // Queues bytes for sending unchanged; waits only while the 512-byte
    // transmit queue is full.
    virtual void send(std::string_view bytes) = 0;
    virtual std::int32_t transmit_free() = 0;
    // Waits until the transmit queue is empty, drops RTS (DTR stays), stops
    // receiving and discards the receive queue.
    virtual void suspend() = 0;
    // Programs the port again, raises both lines, starts receiving with an
    // empty queue and clear marks. Fault 7 when there is no memory.
    virtual void resume() = 0;
    // Waits until the transmit queue is empty, drops DTR and RTS, puts back
    // the settings the port had before it was opened and releases it.
    virtual void close() = 0;
    // Takes into the queue, without waiting, what has arrived for the port
    // and fits, so that a look at the queue's size is exact; what does not
    // fit stays where it is, for the program that goes on reading. Nothing
    // to do where the background fills the queue as bytes arrive.
    virtual void take_arrived() {}
    // The path the port opens, and the same with what chose it (on Linux
    // "TOUCHPANEL_COM1=/dev/ttyUSB0"); for the diagnostics and the trace.
    virtual std::string path() = 0;
    virtual std::string origin() { return path(); }

  protected:
    ~SerialPort() = default;
};

// The pointing device: the file a device channel reads.
class InputDevice : public Device {
  public:
    // Opens the named file for sequential input; a terminal device is put in
    // raw mode. Faults 53, 70, 75, 76, and 57 when raw mode is refused.
    virtual void open(std::string_view name) = 0;
    // The next byte, or nullopt at the end of the file (end for good).
    // Waits without a time limit; the break key does not cut it short, a
    // terminate request does. Fault 57 when the device fails the read.
    virtual std::optional<std::uint8_t> read_byte() = 0;
    virtual void close() = 0;
    // The path a name opens, for the diagnostics and the trace.
    virtual std::string path(std::string_view name) { return std::string(name); }

  protected:
    ~InputDevice() = default;
};

// The console with its keyboard.
class ConsoleDevice : public Device {
  public:
    // Brings the screen up to date with the model, consuming its bells and
    // scrolls.
    virtual void update(ConsoleModel& model) = 0;
    // True when standard input or standard output is not the terminal.
    virtual bool redirected() = 0;
    // For the stop notice: throw away keys typed ahead, pause briefly, and
    // wait for one key press without echo (or end of input, or a terminate
    // request), or at most `limit` when one is given.
    virtual void discard_typeahead() = 0;
    virtual void pause_briefly() = 0;
    virtual void wait_for_key(std::optional<std::chrono::seconds> limit) = 0;

  protected:
    ~ConsoleDevice() = default;
};

// The clock, and the signals that end the program's waits: the break key
// and a terminate request.
class Clock : public Device {
  public:
    // A monotonic count of clock ticks at 1193180/65536 per second.
    virtual std::uint64_t ticks() = 0;
    // Milliseconds of a monotonic clock, for the trace.
    virtual std::uint64_t milliseconds() { return ticks() * 65536000U / 1193180U; }
    // True once for each press of the break key since the last call.
    virtual bool take_break() = 0;
    virtual bool terminate_requested() = 0;
    // Blocks until a port in `port_mask` (bits from `port_bit`) has a byte
    // waiting or is hung up, or the break key was pressed or a terminate
    // request is pending. Returns at once when one of these holds already;
    // it may also return early, so callers check and wait again.
    virtual void wait_serial(unsigned port_mask) = 0;

  protected:
    ~Clock() = default;
};

// The command interpreter.
class CommandRunner : public Device {
  public:
    // The interpreter that runs the commands (COMSPEC, else /bin/sh).
    virtual std::string interpreter() = 0;
    // Runs the program with the arguments (argv[0] first), handing it the
    // terminal as the user had it, and waits for it to end. Afterwards takes
    // the terminal back, puts the cursor position the program left into the
    // model (unchanged when it cannot be learned) and marks the model's cells
    // as possibly drawn over. Never throws a Fault: a program that cannot be
    // started is reported by the outcome.
    virtual SpawnOutcome run(const std::vector<std::string>& argv, ConsoleModel& console) = 0;
    // How the program of the last `run` that started one ended.
    virtual std::optional<ProgramEnd> last_end() { return std::nullopt; }

  protected:
    ~CommandRunner() = default;
};

// For whoever looks after the terminal: none of it changes what the
// terminal does, and a platform with nowhere to put it drops it.
class Notes : public Device {
  public:
    // One line of diagnostics (diagnostics.hpp).
    virtual void diagnostic(Priority /*priority*/, std::string_view /*text*/) {}
    // The line of an event (a fault, a stop) with its fields: `port` is the
    // serial port it concerns, nullptr for none.
    virtual void event(Priority priority, std::string_view text, DiagnosticEvent /*kind*/,
                       int /*fault*/, int /*checkpoint*/, const PortDescription* /*port*/) {
        diagnostic(priority, text);
    }

  protected:
    ~Notes() = default;
};

// The devices the channel layer works on (not owned).
struct Devices {
    // One per port, in the order of `serial_ports`.
    std::array<SerialPort*, serial_ports.size()> serial{};
    InputDevice* input = nullptr;
    ConsoleDevice* console = nullptr;
    Clock* clock = nullptr;
    CommandRunner* commands = nullptr;
    Notes* notes = nullptr;
};

} // namespace tp
