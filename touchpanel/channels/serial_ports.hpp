#pragma once
// The two serial ports, described once: what each is for, where Linux finds
// it, what the trace calls it, how its hang-up shows and the checkpoints of
// the terminal's steps that open and poll it. Everything that tells the
// host port from the auxiliary port looks it up here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tp {

enum class PortRole { host, auxiliary };

// How a port's hang-up shows. The host port's ends every wait for it at
// once, so that its read reports it at the caller's step: a terminal that
// never notices a dead host serves nobody. The auxiliary port's only faults
// its next read, as every mark does; the main loop reads that port only
// when a byte waits there, so the terminal goes on serving the host, and a
// warning says at once that it went.
enum class HangUp { ends_waits, faults_next_read };

struct PortDescription {
    int number; // as the option strings name it: 1 for "COM1:"
    PortRole role;
    std::string_view role_name;    // "host port", in diagnostics and faults
    std::string_view variable;     // the environment variable naming its device
    std::string_view default_path; // the device when the variable is unset or empty
    std::string_view trace_word;   // "host" in "open host", "recv host", "send host"
    HangUp hang_up;
    std::uint16_t open_checkpoint; // the start-up step that opens it
    std::uint16_t poll_checkpoint; // the main loop's step that looks at it
};

inline constexpr std::array<PortDescription, 2> serial_ports{{
    {1, PortRole::host, "host port", "TOUCHPANEL_COM1", "/dev/ttyS0", "host", HangUp::ends_waits,
     22, 101},
    {2, PortRole::auxiliary, "auxiliary port", "TOUCHPANEL_COM2", "/dev/ttyS1", "aux",
     HangUp::faults_next_read, 21, 100},
}};

// The place of serial port `number` in `serial_ports`.
constexpr std::size_t port_index(int number) {
    return static_cast<std::size_t>(number - 1);
}
constexpr const PortDescription& port_described(PortRole role) {
    for (const PortDescription& port : serial_ports) {
        if (port.role == role) {
            return port;
        }
    }
    return serial_ports.front();
}
// The port an option string's digit names; nullptr for one the machine
// cannot have.
constexpr const PortDescription* port_numbered(int number) {
    for (const PortDescription& port : serial_ports) {
        if (port.number == number) {
            return &port;
        }
    }
    return nullptr;
}

// A port's bit in the masks of the serial waits.
constexpr unsigned port_bit(int number) {
    return 1U << number;
}
constexpr unsigned port_bit(const PortDescription& port) {
    return port_bit(port.number);
}

} // namespace tp
