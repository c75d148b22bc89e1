#pragma once
// The pop-up utility "POP", which draws the terminal's screens.
//
// `show_screen` runs the command line "POP " plus the screen name through the
// command interpreter and returns when it has ended; the serial ports are
// suspended meanwhile. Only screen names the terminal knows ("SCR" and
// digits) are ever put on a command line, never bytes from a peer: any other
// name is fault 5 and nothing runs. A utility that cannot be started is
// fault 7 (no memory) or 5; one that fails after starting goes unnoticed.

#include "touchpanel/channels/channel_layer.hpp"

#include <string_view>

namespace tp {

bool is_screen_name(std::string_view name);
void show_screen(ChannelLayer& channels, std::string_view name);

} // namespace tp
