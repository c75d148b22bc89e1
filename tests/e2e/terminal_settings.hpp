#pragma once
// A terminal's settings as one comparable line (flags and control characters
// in hexadecimal, like `stty -g`): the launcher records the console's this
// way and the support code the ports', so both sides must use this one form.

#include <termios.h>

#include <cstdio>
#include <string>

namespace tp::e2e {

inline std::string settings_text(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return "none";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%x:%x:%x:%x", static_cast<unsigned>(t.c_iflag),
                  static_cast<unsigned>(t.c_oflag), static_cast<unsigned>(t.c_cflag),
                  static_cast<unsigned>(t.c_lflag));
    std::string text = buffer;
    for (const cc_t c : t.c_cc) {
        std::snprintf(buffer, sizeof buffer, ":%x", static_cast<unsigned>(c));
        text += buffer;
    }
    return text;
}

} // namespace tp::e2e
