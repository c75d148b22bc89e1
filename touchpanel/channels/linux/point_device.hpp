#pragma once
// The pointing device on Linux: the file named POINT (or any name given),
// read one byte per request.
//
// The name is opened relative to the working directory, read-only, without
// becoming the controlling terminal and closed on exec. A FIFO is opened the
// ordinary way, so the open waits for a writer; a terminate request ends
// that wait with TerminateRequest, the break key does not. A terminal
// device is switched to raw mode (its settings are saved and put back at
// close, or as linux/restore_at_exit.hpp says); a refusal is Fault 57. Regular files and FIFOs are
// read as they are. A device that is the operator's own terminal (the
// keyboard, the screen, /dev/tty, the controlling terminal) is refused before
// its mode is touched: Fault 70, as a device shared with the keyboard. Open failures map errno to
// the terminal's codes: a missing name in an existing directory is 53, a missing directory on the
// way is 76, refused permission is 75, a sharing or lock conflict is 70, a directory is 75, no
// memory or no descriptor left is 7, anything else 53. Each fault carries a detail for the
// diagnostics (linux/open_failure.hpp). An open that waits longer than a second for a FIFO's writer
// says so once on `diagnostics` ("waiting for a writer of PATH", `shown_path` naming it).
//
// `read_byte` takes exactly one byte per call, so nothing is read ahead of
// the caller. When nothing is known to be waiting it waits for the device in
// the program's one wait (linux/wait.hpp: the serial ports are received
// meanwhile; a terminate request throws
// TerminateRequest, the break key is left pending for the next step
// boundary), then asks the device how many bytes it holds (FIONREAD), so
// that the rest of a touch report is read without a poll() per byte. A FIFO
// is first looked at without taking anything (tee() into a pipe of its own),
// and the bytes up to the end of the first report waiting are taken in one
// read: through its line feed, or through the byte after its carriage
// return (the byte a line read looks at next), whichever comes first. So a
// touch report costs a poll() and three calls, and still nothing is taken
// from the FIFO past what a line read of it takes. A read of no byte is the end (nullopt) and
// stays the end; a failing read is Fault 57.

#include "touchpanel/channels/diagnostics.hpp"
#include "touchpanel/channels/linux/restore_at_exit.hpp"
#include "touchpanel/channels/linux/wait.hpp"
#include "tp/unique_fd.hpp"

#include <termios.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tp {

// The fault code for an `errno` from opening `name`.
int point_open_fault(int error, std::string_view name);

// How many of the bytes `waiting` make up the first report: through the
// first line feed, or through the byte after the first carriage return,
// whichever comes first; all of them when neither is there.
std::size_t point_report_span(std::string_view waiting);

class LinuxPointDevice {
  public:
    static constexpr std::chrono::seconds slow_open{1};

    LinuxPointDevice(std::string_view name, LinuxWait& wait, DiagnosticSink* diagnostics = nullptr,
                     std::string_view shown_path = {});
    LinuxPointDevice(const LinuxPointDevice&) = delete;
    LinuxPointDevice& operator=(const LinuxPointDevice&) = delete;
    ~LinuxPointDevice();

    std::optional<std::uint8_t> read_byte();
    // A terminal device gets its raw mode again (after the program was
    // stopped, when someone else may have changed it).
    void put_mode_back();

  private:
    // Takes the first report waiting in a FIFO into m_taken; false when
    // nothing was taken (the byte path then reads).
    bool take_report();

    LinuxWait& m_wait;
    const LinuxSignals& m_signals;
    UniqueFd m_fd;
    // The pipe a FIFO's waiting bytes are copied into to be looked at.
    UniqueFd m_peek_read;
    UniqueFd m_peek_write;
    std::array<std::uint8_t, 512> m_taken{};
    std::size_t m_taken_at = 0;
    std::size_t m_taken_size = 0;
    RestoreAtExit m_restore;
    bool m_raw = false;
    bool m_at_end = false;
    // Bytes the device said it held and that have not been read yet.
    int m_known_waiting = 0;
    termios m_original{};
    termios m_raw_mode{};
};

} // namespace tp
