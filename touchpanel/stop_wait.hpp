#pragma once
// How long a stop waits for a key (TOUCHPANEL_STOP_WAIT): whole seconds from
// 1 to 86400, a day, both ends included, for a kiosk without a keyboard.
// Unset or empty, the stop waits for a key only; any other value is a
// warning, and the stop waits for a key only as well.

#include <chrono>
#include <optional>
#include <string>

namespace tp {

struct StopWait {
    // The longest wait; nullopt: for a key only.
    std::optional<std::chrono::seconds> limit;
    // The warning for a value that is no such number; empty for none.
    std::string warning;
};

StopWait parse_stop_wait(const std::optional<std::string>& value);

} // namespace tp
