/*
 * Finds out from the screen's text whether and how the terminal has stopped. stop_notice looks for
 * the key prompt from the bottom up, then searches upwards from it for a fault report or a break,
 * and falls back to the first line of the nearest notice. It keeps no state, so the same screen
 * gives the same answer.
 */
#include "tools/sim/stop_notice.hpp"

#include <charconv>

namespace tp::sim {

namespace {

constexpr std::string_view key_prompt = "Hit any key to return to system";

// "ERROR nn AT LINE nnn" in `row`, from its last occurrence.
std::optional<StopNotice> report_line(const std::string& row) {
    const std::size_t at = row.rfind("ERROR ");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = std::string_view(row).substr(at + 6);
    int code = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (error != std::errc()) {
        return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.starts_with(" AT LINE ")) {
        return std::nullopt;
    }
    std::string_view checkpoint = rest.substr(9);
    std::size_t digits = 0;
    while (digits < checkpoint.size() && checkpoint[digits] >= '0' && checkpoint[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return StopNotice{StopNotice::Kind::fault, code,
                      "ERROR " + std::to_string(code) + " AT LINE " +
                          std::string(checkpoint.substr(0, digits))};
}

} // namespace

std::optional<StopNotice> stop_notice(const ScreenModel& screen) {
    int prompt_row = 0;
    for (int row = ScreenModel::rows; row >= 1 && prompt_row == 0; --row) {
        if (screen.row(row).find(key_prompt) != std::string::npos) {
            prompt_row = row;
        }
    }
    // Without the prompt there is no stop, even if an error line is on the screen.
    if (prompt_row == 0) {
        return std::nullopt;
    }
    for (int row = prompt_row; row >= 1; --row) {
        const std::string text = screen.row(row);
        if (auto report = report_line(text)) {
            return report;
        }
        if (text.find("*Break*") != std::string::npos) {
            return StopNotice{StopNotice::Kind::break_key, 0, "*Break*"};
        }
    }
    // An internal fault: its notice stands two rows above the key prompt.
    for (int row = prompt_row - 1; row >= 1; --row) {
        if (const std::string text = screen.row(row); !text.empty()) {
            std::size_t begin = 0;
            while (begin < text.size() && text[begin] == ' ') {
                ++begin;
            }
            // Moves up to the top of a block of text: with rows 17 and 18 filled and row 16 empty,
            // 18 is passed over and 17 is returned.
            if (row > 1 && !screen.row(row - 1).empty()) {
                continue; // the notice's first line is the one below an empty row
            }
            return StopNotice{StopNotice::Kind::other, 0, text.substr(begin)};
        }
    }
    // The prompt alone is still a stop, of the kind other with empty text.
    return StopNotice{};
}

} // namespace tp::sim
