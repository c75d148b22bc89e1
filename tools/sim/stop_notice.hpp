#pragma once
// How the terminal stopped, read off its screen: its stop ends with "Hit any
// key to return to system"; above that stands the error report's line
// "ERROR nn AT LINE nnn" (a fault), or "*Break*" (the break key), or only the
// notice of an internal fault. The lowest report line counts, so host text
// higher up cannot pass for it. Pure.

#include "tools/sim/screen_model.hpp"

#include <optional>
#include <string>

namespace tp::sim {

struct StopNotice {
    enum class Kind { fault, break_key, other } kind = Kind::other;
    int fault_code = 0;
    std::string text; // "ERROR 57 AT LINE 303", "*Break*", or the notice's first line
};

// Nothing while the screen shows no stop.
std::optional<StopNotice> stop_notice(const ScreenModel& screen);

} // namespace tp::sim
