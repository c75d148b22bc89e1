#pragma once
// One run of the whole terminal (start-up, main loop, reader, dispatcher,
// dialogs, keypad, error report) on the in-memory devices, driven by a fuzz
// input (terminal_script.hpp), with the renderer in front of the console
// (rendering_devices.hpp).
//
// A run ends when the terminal stops (a fault, the break key, a terminate
// request) or when the script has nothing more to deliver and the terminal
// would wait: the virtual clock never waits for real time. Afterwards, and
// during the run for the console, the properties every run keeps are checked:
//   - the console shows only glyphs and the renderer's own sequences, and the
//     screen agrees with the console model;
//   - every line sent to the host is a key code, "READY" or, when the
//     auxiliary port had data, an 8-byte relayed message; the text dialog's
//     "READY", "READY", "A" come in that order with nothing between them;
//     nothing is ever sent on the auxiliary port;
//   - every command run is "POP " and a name of the screen table: no host
//     byte reaches a command line;
//   - the checkpoint is always one of the terminal's 22;
//   - a stopped terminal has closed every channel and waited for a key at
//     most once, never when the console is redirected.

#include "fuzz/terminal_script.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace tp::fuzz {

// Which source each of the input's streams feeds.
using StreamSources = std::array<Source, 3>;

void run_terminal(std::span<const std::uint8_t> input, const StreamSources& sources);

} // namespace tp::fuzz
