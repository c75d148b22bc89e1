/*
 * Lets a screen name into the POP command line only after checking its form, then hands the
 * command to the channel layer.
 */
#include "touchpanel/outside/popup_utility.hpp"

#include "touchpanel/channels/fault.hpp"

#include <algorithm>
#include <string>

namespace tp {

bool is_screen_name(std::string_view name) {
    constexpr std::string_view prefix = "SCR";
    constexpr std::size_t max_digits = 2;
    if (!name.starts_with(prefix)) {
        return false;
    }
    const std::string_view digits = name.substr(prefix.size());
    // `all_of` holds for an empty range, so the empty test is what refuses a bare "SCR"; "SCR07"
    // passes, "SCR123" is too long.
    return !digits.empty() && digits.size() <= max_digits &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void show_screen(ChannelLayer& channels, std::string_view name) {
    if (!is_screen_name(name)) {
        throw Fault(fault_code::illegal_function_call);
    }
    channels.run_command("POP " + std::string(name), name);
}

} // namespace tp
