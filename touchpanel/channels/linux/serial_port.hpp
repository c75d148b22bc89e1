#pragma once
// One serial port on Linux: a terminal device driven through termios, whose
// 512-byte receive queue is filled while the program waits (linux/wait.hpp).
//
// Opening takes the device exclusively (flock first, which also holds
// against root, then TIOCEXCL), saves its settings and programs it for 9600
// bit/s, 8 data bits, no parity, 1 stop bit, raw, modem lines ignored
// (CLOCAL), no flow control, with DTR and RTS raised where the device has
// modem lines (a pseudo-terminal has none, which is no fault). A path that
// does not exist or cannot be opened as a terminal device, or is held by
// another program, is Fault 68; so is a device that is the operator's own
// terminal (standard input or output, the controlling terminal, /dev/tty),
// refused before a byte is read or written. No memory or no descriptor left
// for the device or the queue is Fault 7. Input that arrived
// before the open is discarded.
//
// There is no receiver thread. Every wait of the program polls the port
// (`watch_fd`) and hands what it reported to `take_ready_input`; between
// waits the kernel holds the arriving bytes. `take_input` reads the device
// without waiting and decodes the kernel's error marks (framing and parity
// errors and breaks, and overruns from TIOCGICOUNT where the driver counts
// them) into the queue's line-error mark. It reads either no more than the
// queue has room for, leaving the rest in the device (`keep_in_device`: the
// program waits for this very port or looks at its queue, so it loses
// nothing however late it reads), or the device empty, the queue throwing
// away what does not fit and setting its overflow mark (`throw_away`: the
// program waits for something else). A hang-up or I/O error of the device
// marks the queue hung up; from then on the port is not watched.
//
// The transmit queue is the kernel's output buffer: `send` writes every byte
// and waits, in the program's one wait, only while the buffer is full; a
// terminate request during that wait throws TerminateRequest. Bytes for a
// port that hung up are dropped (the next read reports the hang-up).
// `suspend` takes the port out of the waits, waits until the output has
// left, drops RTS and discards all input; `resume` programs the port again,
// raises DTR and RTS, discards input once more and has the waits watch it
// again. `close` (also run by the destructor) waits for the output, drops DTR
// and RTS, puts back the saved settings, releases the device and closes it.
// A way out that skips the destructor puts the settings back as
// linux/restore_at_exit.hpp says.

#include "touchpanel/channels/linux/mark_decoder.hpp"
#include "touchpanel/channels/linux/restore_at_exit.hpp"
#include "touchpanel/channels/linux/wait.hpp"
#include "touchpanel/channels/receive_queue.hpp"
#include "tp/unique_fd.hpp"

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

// Opens the device at `path` for a serial port and takes it: a terminal
// device, not the console's own, flock()ed by nobody else (then locked by
// this process). Fault 68 with the reason otherwise, Fault 7 for want of a
// descriptor or memory. Its settings are not touched.
UniqueFd take_serial_device(const std::string& path);

class LinuxSerialPort {
  public:
    static constexpr std::int32_t transmit_capacity = 512;

    LinuxSerialPort(const std::string& path, LinuxWait& wait);
    LinuxSerialPort(const LinuxSerialPort&) = delete;
    LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;
    ~LinuxSerialPort();

    ReceiveQueue& queue() { return m_queue; }
    // The descriptor for the program's waits to watch: -1 when there is
    // nothing to watch (closed, suspended or hung up).
    int watch_fd() const;
    enum class Overflow { keep_in_device, throw_away };
    // Takes what a wait's poll() reported on `watch_fd`.
    void take_ready_input(short revents, Overflow overflow);
    // Reads what the device holds now, without waiting.
    void take_input(Overflow overflow);
    void send(std::string_view bytes);
    std::int32_t transmit_free() const;
    void suspend();
    void resume();
    void close();
    // Programs the port again as opening did (after the program was
    // stopped, when someone else may have changed it); not while suspended.
    void put_settings_back();

  private:
    enum class Intake { drained, queue_full, hung_up };
    void program();
    enum class LineLevel { raised, dropped };
    void set_modem_lines(int lines, LineLevel level);
    void drain_output();
    Intake read_device(Overflow overflow);
    // Throws away what the device and the queue hold.
    void discard_input();
    bool overrun_seen();
    void store(std::vector<ReceivedByte>& bytes);
    // The same for bytes that hold no mark: queued as they are.
    void store_plain(std::string_view bytes);

    LinuxWait& m_wait;
    const LinuxSignals& m_signals;
    UniqueFd m_fd;
    // Declared after the descriptor, so it is disarmed before that closes.
    RestoreAtExit m_restore;
    termios m_original{};
    termios m_settings{};
    ReceiveQueue m_queue;
    MarkDecoder m_decoder;
    bool m_suspended = false;
    std::vector<ReceivedByte> m_decoded;
    bool m_counts_overruns = false;
    std::uint64_t m_overruns = 0;
    bool m_overrun_pending = false;
};

} // namespace tp
