#pragma once
// One serial port on Linux: a terminal device driven through termios, with a
// background receiver thread that keeps its 512-byte receive queue filled.
//
// Opening takes the device exclusively (flock first, which also holds
// against root, then TIOCEXCL), saves its settings and programs it for 9600
// bit/s, 8 data bits, no parity, 1 stop bit, raw, modem lines ignored
// (CLOCAL), no flow control, with DTR and RTS raised where the device has
// modem lines (a pseudo-terminal has none, which is no fault). A path that
// does not exist or cannot be opened as a terminal device, or is held by
// another program, is Fault 68; no memory for the queues or the thread is
// Fault 7. Input that arrived before the open is discarded.
//
// The receiver blocks in poll() on the device and on its own stop eventfd.
// It reads whatever arrives, decodes the kernel's error marks (framing and
// parity errors and breaks, and overruns from TIOCGICOUNT where the driver
// counts them) into the queue's line-error mark, keeps reading when the
// queue is full (the queue throws the bytes away and sets its overflow
// mark), and posts the program's wake descriptor after each batch. A
// hang-up or I/O error of the device marks the queue hung up; from then on
// the receiver only waits to be stopped. No exception leaves the thread.
//
// The transmit queue is the kernel's output buffer: `send` writes every byte
// and waits in poll() only while the buffer is full; a terminate request
// during that wait throws TerminateRequest. Bytes for a port that hung up
// are dropped (the next read reports the hang-up). `suspend` stops the
// receiver, waits until the output has left, drops RTS and discards all
// input; `resume` programs the port again, raises DTR and RTS, discards
// input once more and restarts the receiver (Fault 7 when the thread cannot
// start). `close` (also run by the destructor) waits for the output, drops
// DTR and RTS, puts back the saved settings, releases the device and closes
// it. A way out that skips the destructor puts the settings back as
// linux_restore_at_exit.hpp says.

#include "linux_mark_decoder.hpp"
#include "linux_restore_at_exit.hpp"
#include "linux_signals.hpp"
#include "receive_queue.hpp"
#include "unique_fd.hpp"

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace tp {

class LinuxSerialPort {
  public:
    static constexpr std::int32_t transmit_capacity = 512;

    LinuxSerialPort(const std::string& path, LinuxSignals& signals);
    LinuxSerialPort(const LinuxSerialPort&) = delete;
    LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;
    ~LinuxSerialPort();

    ReceiveQueue& queue() { return m_queue; }
    void send(std::string_view bytes);
    std::int32_t transmit_free() const;
    void suspend();
    void resume();
    void close();

  private:
    void program();
    void set_modem_lines(int lines, bool raise);
    void drain_output();
    void start_receiver();
    void stop_receiver();
    void receive_loop();
    // Reads until the device has nothing more; false once it has hung up.
    bool take_input();
    bool overrun_seen();
    void store(std::vector<ReceivedByte>& bytes);

    LinuxSignals& m_signals;
    UniqueFd m_fd;
    // Declared after the descriptor, so it is disarmed before that closes.
    RestoreAtExit m_restore;
    UniqueFd m_stop_fd;
    termios m_original{};
    termios m_settings{};
    ReceiveQueue m_queue;
    MarkDecoder m_decoder;
    std::thread m_receiver;
    std::atomic<bool> m_stop{false};
    bool m_counts_overruns = false;
    std::uint64_t m_overruns = 0;
    bool m_overrun_pending = false;
};

} // namespace tp
