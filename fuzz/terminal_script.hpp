#pragma once
// The input of the terminal's fuzz targets: what the outside world does to a
// running terminal, as bytes that libFuzzer can mutate and a person can write.
//
//   header   4 bytes (missing ones are 0):
//              0  bits 0-1  how long a command runs: 0, 1, 40 or 300 ticks
//                 bit  2    the console is redirected (the stop waits for no key)
//                 bit  3    the pop-up utility leaves the cursor at bytes 2 and 3
//                 bit  4    the host answers every relayed message with "SCR0"
//              1  bits 0-5  the number of the command that cannot be started (0: none)
//                 bit  6    ... for lack of memory (clear) or for another reason (set)
//              2, 3         row and column the pop-up utility leaves the cursor at
//                           (clamped onto the screen, as a position read back is)
//   streams  up to three, one per source (the target says which is which);
//            bytes go to their source as they stand, except after 0xFF:
//              FF FF        a data byte 0xFF
//              FF 00        the end of this stream; the next one begins
//              FF 01..7F    the next chunk arrives that many clock ticks later
//              FF 80..EF    ... (n - 0x7F) * 64 ticks later (one period is 273)
//              FF F0        the break key is pressed
//              FF F1        a terminate request (SIGTERM) arrives
//              FF F2        the port hangs up / the pointing device reaches its end
//              FF F3 b      the byte b arrives with a line error / the pointing device fails
//              FF F4 n      the last chunk arrives n more times, one tick apart, up to
//                           40000 bytes (a flood, or a line longer than the string
//                           limit, from a short input)
//              FF F5..FE    nothing
//
// Bytes between two controls form one chunk, which arrives whole at one
// moment. Each stream keeps its own clock, starting one tick after start-up.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tp::fuzz {

enum class Source { host_port, auxiliary_port, pointing_device };

struct ScriptHeader {
    std::uint64_t command_duration = 0;
    bool redirected = false;
    bool utility_moves_cursor = false;
    bool host_answers_relays = false;
    int failing_command = 0;
    bool failure_is_no_memory = true;
    int cursor_row = 0;
    int cursor_column = 0;
};

struct ScriptEvent {
    enum class Kind { bytes, break_key, terminate, hang_up_or_end, line_error_or_failure };
    Kind kind = Kind::bytes;
    std::uint64_t at = 0;
    std::string bytes;
};

struct TerminalScript {
    ScriptHeader header;
    std::array<std::vector<ScriptEvent>, 3> streams;
};

inline constexpr std::uint64_t script_start = 1;

TerminalScript parse_terminal_script(std::span<const std::uint8_t> input);

} // namespace tp::fuzz
