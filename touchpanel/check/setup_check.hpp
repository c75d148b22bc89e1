#pragma once
// `touchpanel --check`: what the terminal needs, checked with the settings
// it would start with (its environment and working directory, as the unit
// gives them) without starting it. Both ports open, are taken exclusively,
// take the terminal's line settings (read back) and are put back as found;
// no other program has them open; POINT is a FIFO, character device or file
// the terminal can read (a FIFO is never opened, since that could wait or
// disturb its writer: its writers are looked up in /proc); the interpreter
// can be run and POP is on PATH; every screen the terminal shows resolves to
// a readable file or shows its name only; standard output is a console of at
// least 80x25; the trace file can be written; the stop wait is valid.
//
// Changes nothing: no port keeps other settings or a lock, no file is made,
// no line is sent. (Opening a real serial port raises its modem lines, as
// any open does; they drop again at the close.)

#include "touchpanel/channels/settings.hpp"
#include "touchpanel/check/check_table.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct SetupCheckInput {
    // The screens the terminal draws, and where pop finds the installed ones.
    std::vector<std::string_view> screens;
    std::string installed_screens;
    int screen_fd = 1;
    // What the terminal would start with (settings.hpp), and its stop wait
    // as the logic reads it (stop_wait.hpp): the limit, or the warning.
    Settings settings{};
    std::optional<std::chrono::seconds> stop_wait{};
    std::string stop_wait_warning{};
};

CheckTable check_setup(const SetupCheckInput& input);

} // namespace tp
