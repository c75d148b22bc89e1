#pragma once
// The sim's script: the operator's (and, without a host application, the
// host's) part of a conversation, one step a line, and what is expected of
// the terminal. The format is documented in docs/sim.md:
//
//     expect-screen 23 "HOW MANY BAGS"   # row 23 contains the text
//     touch 1                            # touch key 1 (release, touch, release)
//     touch-at 035 021                   # a touch report at column 35, row 21
//     expect-host "1"                    # the terminal sent this line to the host
//     send-aux "TEMP+21C"                # the auxiliary device sends a line
//     wait 500ms
//     expect-stop 57                     # the terminal stopped with this fault code
//     expect-drawn A                     # key A's label is drawn inside its zone
//     hang-up-host                       # the host port's other side closes
//     line-error aux                     # a byte with a line error on the aux port
//     close-point                        # POINT's writer goes away
//     expect-nothing-from-host within 2s # the host sends nothing for 2 s
//
// Texts are double-quoted, with the escapes of tp/escaped_bytes.hpp (\" among them).
// Every step that waits has a time limit: its own `within DURATION`, else
// the last `time-limit DURATION`, else 10 s. Durations are whole numbers
// with `ms` or `s`, at most an hour. `#` outside a text starts a comment.
//
// `parse_script` is pure: it returns the steps, or the first error with its
// line number and a message (the offending text escaped, so that it can be
// shown on any terminal).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tp::sim {

using Duration = std::chrono::milliseconds;

enum class StepKind {
    expect_screen,            // row (0: any row) contains text
    expect_host,              // the next line the terminal sent to the host is text
    expect_from_host,         // the next line the host sent to the terminal is text
    expect_stop,              // the terminal stopped: stop says how
    expect_beep,              // a bell since the last one looked for
    touch,                    // key
    touch_at,                 // column, row: a report "T ccc rrr"
    send_host,                // text and CR, as the host
    send_host_bytes,          // text as it stands, as the host (EOT: "\x04")
    send_aux,                 // text and CR, as the auxiliary device
    wait,                     // limit
    press_break,              // Ctrl+C on the keyboard
    expect_drawn,             // key's label is drawn inside its zone
    expect_nothing_from_host, // no byte from the host for limit
    hang_up_host,             // the host port's other side closes
    hang_up_aux,              // the auxiliary port's other side closes
    line_error,               // port receives a byte marked with a line error
    close_point,              // POINT's writer goes away
};

enum class Port { host, aux };

enum class StopKind { any, fault, break_key };

struct Step {
    StepKind kind = StepKind::wait;
    int line = 0;           // in the script, from 1
    std::string source;     // the line as written, escaped
    int row = 0;            // expect_screen's row; touch_at's row
    int column = 0;         // touch_at's column
    char key = 0;           // touch's and expect_drawn's key
    Port port = Port::host; // line_error's port
    std::string text;       // the bytes of a text
    StopKind stop = StopKind::any;
    int fault_code = 0;    // expect_stop with StopKind::fault
    Duration limit{10000}; // a wait's time limit, or wait's length
};

struct ScriptError {
    int line = 0;
    std::string message;
};

std::variant<std::vector<Step>, ScriptError> parse_script(std::string_view text);

// True for steps that wait for the terminal (and so have a time limit).
bool waits(StepKind kind);

} // namespace tp::sim
