// A small program that drives the console of the Linux devices from a
// script, so that tests can run it in a real terminal (a tmux pane) and read
// the screen back.
//
//     tmux_console_driver SCRIPT READY
//
// SCRIPT has one operation per line:
//
//     clear                   clear_screen
//     move ROW COLUMN         move_cursor
//     text HEX none|end       print_text of the bytes written as hex digits
//     number VALUE none|end   print_number
//     beep                    beep
//     run COMMAND...          run_command of the rest of the line
//     open                    opens serial port 1 (TOUCHPANEL_COM1) as channel 2
//     wait                    writes READY, then waits for a key
//     abort                   ends the program with SIGABRT
//     raise SIGNAL            raises the signal numbered SIGNAL
//     overflow                recurses until the stack runs out (SIGSEGV)
//
// READY gets this program's process id once the screen is drawn, so that a
// test knows when to look and whom to signal. Standard input and output are
// the terminal. Exit status 0 after the script or a key, 2 for a script that
// cannot be read, 3 for a fault.

#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/linux/devices.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Each call keeps a frame of its own until the stack is gone.
int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return depth > (1 << 30) ? depth : recurse(depth + 1) + frame[0];
}

tp::LineEnd line_end(const std::string& word) {
    return word == "end" ? tp::LineEnd::end : tp::LineEnd::none;
}

void announce(const std::string& ready) {
    const std::string temporary = ready + ".part";
    {
        std::ofstream out(temporary);
        out << ::getpid() << '\n';
    }
    std::rename(temporary.c_str(), ready.c_str());
}

void run_line(tp::ChannelLayer& layer, const std::string& line, const std::string& ready) {
    std::istringstream in(line);
    std::string operation;
    in >> operation;
    if (operation == "clear") {
        layer.clear_screen();
    } else if (operation == "move") {
        int row = 0;
        int column = 0;
        in >> row >> column;
        layer.move_cursor(row, column);
    } else if (operation == "text") {
        std::string hex;
        std::string end;
        in >> hex >> end;
        layer.print_text(from_hex(hex == "-" ? "" : hex), line_end(end));
    } else if (operation == "number") {
        std::int32_t value = 0;
        std::string end;
        in >> value >> end;
        layer.print_number(value, line_end(end));
    } else if (operation == "beep") {
        layer.beep();
    } else if (operation == "run") {
        std::string command;
        std::getline(in >> std::ws, command);
        layer.run_command(command);
    } else if (operation == "wait") {
        announce(ready);
        layer.wait_for_key(std::nullopt);
    } else if (operation == "open") {
        layer.open_serial_channel(2, "COM1:9600,N,8,1,CS0,DS0", 256);
    } else if (operation == "abort") {
        std::abort();
    } else if (operation == "raise") {
        int signal_number = 0;
        in >> signal_number;
        std::raise(signal_number);
    } else if (operation == "overflow") {
        std::printf("%d\n", recurse(1));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tmux_console_driver SCRIPT READY\n";
        return 2;
    }
    std::ifstream script(argv[1]);
    if (!script) {
        std::cerr << "tmux_console_driver: cannot read " << argv[1] << '\n';
        return 2;
    }
    try {
        tp::LinuxDevices devices(tp::LinuxDevicesOptions{
            .settings = tp::read_settings([](const char* name) { return std::getenv(name); })});
        tp::ChannelLayer layer(devices.devices());
        for (std::string line; std::getline(script, line);) {
            run_line(layer, line, argv[2]);
        }
    } catch (const tp::Fault& fault) {
        std::cerr << "tmux_console_driver: fault " << fault.code() << '\n';
        return 3;
    }
    return 0;
}
