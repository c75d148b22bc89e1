/*
 * Turns the setting's text into either a limit or a warning, never both; a result with neither
 * means it was unset or empty.
 */
#include "touchpanel/stop_wait.hpp"

#include <string_view>

namespace tp {

StopWait parse_stop_wait(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return {};
    }
    const std::string_view text(*value);
    constexpr long max_seconds = 86400;
    // At most five characters, so that the number always fits.
    long seconds = 0;
    const bool digits =
        text.size() <= 5 && text.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
        for (const char c : text) {
            seconds = seconds * 10 + (c - '0');
        }
    }
    // The digit test alone lets "0" and "86401" through, so the range is tested on the number;
    // "00060" is accepted as 60.
    if (!digits || seconds < 1 || seconds > max_seconds) {
        return {std::nullopt, "TOUCHPANEL_STOP_WAIT=" + *value +
                                  " is not a number of seconds from 1 to 86400: "
                                  "the stop waits for a key only"};
    }
    return {std::chrono::seconds(seconds), {}};
}

} // namespace tp
