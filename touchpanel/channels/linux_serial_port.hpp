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
// another program, is Fault 68; so is a device that is the operator's own
// terminal (standard input or output, the controlling terminal, /dev/tty),
// refused before a byte is read or written. No memory or no descriptor left
// for the device, the queues or the thread is Fault 7. Input that arrived
// before the open is discarded.
//
// The receiver runs from the open to the close. It blocks in poll() on the
// device and on its own control eventfd, reads what arrives, decodes the
// kernel's error marks (framing and parity errors and breaks, and overruns
// from TIOCGICOUNT where the driver counts them) into the queue's line-error
// mark, and posts the program's wake descriptor after each batch. It reads no
// more than the queue has room for: with the queue full, arriving bytes stay
// in the device while the program is given a grace (`full_queue_grace`,
// 20 ms unless the constructor is told otherwise) to make room;
// after that the receiver reads the device empty and the queue throws away
// what does not fit and sets its overflow mark. So a program that keeps
// reading loses nothing however late it wakes, and one that stops reading
// gets its overflow, only a little later. While the program itself waits
// for the port it reads the device too (`watch_fd`, `take_ready_input`);
// whichever thread comes first takes the bytes. A hang-up or I/O error of the
// device marks the queue hung up; from then on the receiver only waits to be
// stopped. No exception leaves the thread.
//
// The transmit queue is the kernel's output buffer: `send` writes every byte
// and waits in poll() only while the buffer is full; a terminate request
// during that wait throws TerminateRequest. Bytes for a port that hung up
// are dropped (the next read reports the hang-up). `suspend` has the
// receiver leave the device alone, waits until the output has left, drops
// RTS and discards all input; `resume` programs the port again, raises DTR
// and RTS, discards input once more and has the receiver watch the device
// again. The receiver thread itself lives on, so neither costs a thread.
// `close` (also run by the destructor) stops the receiver, waits for the
// output, drops DTR and RTS, puts back the saved settings, releases the
// device and closes it. A way out that skips the destructor puts the
// settings back as linux_restore_at_exit.hpp says.

#include "linux_mark_decoder.hpp"
#include "linux_restore_at_exit.hpp"
#include "linux_signals.hpp"
#include "receive_queue.hpp"
#include "tp/unique_fd.hpp"

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace tp {

class LinuxSerialPort {
  public:
    static constexpr std::int32_t transmit_capacity = 512;
    // How long a full queue waits for the program before bytes are lost
    // (at 9600 bit/s the time of 19 bytes), and how much room it waits for,
    // so that it does not read byte by byte.
    static constexpr std::chrono::milliseconds default_full_queue_grace{20};
    static constexpr std::size_t refill_room = 128;

    LinuxSerialPort(const std::string& path, LinuxSignals& signals,
                    std::chrono::milliseconds full_queue_grace = default_full_queue_grace);
    LinuxSerialPort(const LinuxSerialPort&) = delete;
    LinuxSerialPort& operator=(const LinuxSerialPort&) = delete;
    ~LinuxSerialPort();

    ReceiveQueue& queue() { return m_queue; }
    // For the program's own wait on this port: the descriptor to watch (-1
    // when there is nothing to watch: suspended or hung up), and the read
    // to make once it is ready, so that the bytes the program waits for
    // need no hand-over from the receiver. Reads no more than fits.
    int watch_fd() const;
    void take_ready_input(short revents);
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
    // Takes what the device reported in `revents`, waiting for room as the
    // header says.
    void receive(short revents);
    enum class Intake { drained, queue_full, hung_up, left_alone };
    enum class Overflow { keep_in_device, throw_away };
    // Reads until the device has nothing more (or, keeping the overflow in
    // the device, until the queue is full).
    Intake take_input(Overflow overflow);
    // Throws away what the device and the queue hold; under m_read_mutex.
    void discard_input();
    bool overrun_seen();
    void store(std::vector<ReceivedByte>& bytes);

    LinuxSignals& m_signals;
    std::chrono::milliseconds m_full_queue_grace;
    UniqueFd m_fd;
    // Declared after the descriptor, so it is disarmed before that closes.
    RestoreAtExit m_restore;
    // Wakes the receiver to stop or to look at the suspension again.
    UniqueFd m_control_fd;
    termios m_original{};
    termios m_settings{};
    ReceiveQueue m_queue;
    MarkDecoder m_decoder;
    std::thread m_receiver;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_suspended{false};
    // Held over every read of the device and every change of the suspension,
    // so no read lands in the queue once a suspension has discarded it. It
    // guards the decoder and the overrun count too.
    std::mutex m_read_mutex;
    std::vector<ReceivedByte> m_decoded;
    bool m_counts_overruns = false;
    std::uint64_t m_overruns = 0;
    bool m_overrun_pending = false;
};

} // namespace tp
