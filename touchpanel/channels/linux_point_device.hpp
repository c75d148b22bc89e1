#pragma once
// The pointing device on Linux: the file named POINT (or any name given),
// read one byte per request.
//
// The name is opened relative to the working directory, read-only, without
// becoming the controlling terminal and closed on exec. A FIFO is opened the
// ordinary way, so the open waits for a writer; a terminate request ends
// that wait with TerminateRequest, the break key does not. A terminal
// device is switched to raw mode (its settings are saved and put back at
// close, or as linux_restore_at_exit.hpp says); a refusal is Fault 57. Regular files and FIFOs are read as they
// are. Open failures map errno to the terminal's codes: a missing name in an
// existing directory is 53, a missing directory on the way is 76, refused
// permission is 75, a sharing or lock conflict is 70, a directory is 75,
// anything else 53.
//
// `read_byte` takes exactly one byte per call, so nothing is read ahead of
// the caller. When nothing is known to be waiting it waits in poll() on the
// device and the wake descriptor (a terminate request throws
// TerminateRequest, the break key is left pending for the next step
// boundary), then asks the device how many bytes it holds (FIONREAD), so
// that the rest of a touch report is read without a poll() per byte. A read of no byte is the end (nullopt) and
// stays the end; a failing read is Fault 57.

#include "linux_restore_at_exit.hpp"
#include "linux_signals.hpp"
#include "unique_fd.hpp"

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tp {

// The fault code for an `errno` from opening `name`.
int point_open_fault(int error, std::string_view name);

class LinuxPointDevice {
  public:
    LinuxPointDevice(std::string_view name, const LinuxSignals& signals);
    LinuxPointDevice(const LinuxPointDevice&) = delete;
    LinuxPointDevice& operator=(const LinuxPointDevice&) = delete;
    ~LinuxPointDevice();

    std::optional<std::uint8_t> read_byte();

  private:
    const LinuxSignals& m_signals;
    UniqueFd m_fd;
    RestoreAtExit m_restore;
    bool m_raw = false;
    bool m_at_end = false;
    // Bytes the device said it held and that have not been read yet.
    int m_known_waiting = 0;
    termios m_original{};
};

} // namespace tp
