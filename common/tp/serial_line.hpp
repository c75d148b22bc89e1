#pragma once
// The terminal's serial line settings and the one way they are put on a
// port: programmed, then read back, since a USB serial adapter's driver may
// refuse a setting or quietly put another in its place (a speed it cannot
// make, flow control it keeps on) while tcsetattr() reports success for any
// part that took. The terminal, `touchpanel --check` and `touchpanel-setup`
// all program a port through `program_port`, so what one accepts the others
// accept too.
//
// The line: 9600 bit/s, 8 data bits, no parity, 1 stop bit, raw (no line
// editing, echo, signal keys, translation of CR and LF or output
// processing), modem lines ignored (CLOCAL), receiver on, no hardware or
// software flow control, and bytes that arrive with a framing or parity
// error or a break marked by the kernel (PARMRK), one byte per read.

#include <termios.h>

#include <string>

namespace tp {

// `current` (a port's settings as read) changed to the terminal's line.
termios serial_line_settings(termios current);

// What of `wanted` the port's settings `got` do not hold, in words
// ("speed 115200 bit/s where 9600 was set, hardware flow control on where
// off was set"); empty when every part the terminal relies on is held.
std::string settings_differences(const termios& wanted, const termios& got);

struct PortProgramming {
    // Empty when the settings took; otherwise why not, in words that follow
    // the port's name: "cannot be set up as a terminal device: Invalid
    // argument" or "did not take the terminal's settings: speed 115200 bit/s
    // where 9600 was set".
    std::string problem;
    // The errno of the call that failed; 0 when the calls went through
    // (whether or not the settings took).
    int error = 0;

    bool took() const { return problem.empty(); }
    // The device went away (an unplugged adapter, a closed pseudo-terminal
    // master) rather than refused.
    bool device_gone() const;
};

// Programs `fd` with `wanted` at once and reads the settings back.
PortProgramming program_port(int fd, const termios& wanted);

} // namespace tp
