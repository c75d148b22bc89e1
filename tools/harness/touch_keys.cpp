/*
 * Maps key characters to the screen cells where a simulated touch presses them, and tells which
 * lines are key codes.
 */
#include "tools/harness/touch_keys.hpp"

#include <array>
#include <cctype>
#include <string_view>

namespace tp::harness {

namespace {

struct KeyCell {
    char key;
    Cell cell;
};

// Zones: columns 3-10, 29-42, 57-65; rows 5-9, 11-16, 20-22.
constexpr auto key_cells = std::to_array<KeyCell>({
    {'1', {6, 7}},
    {'0', {61, 7}},
    {'4', {6, 13}},
    {'5', {61, 13}},
    {'8', {6, 21}},
    {'9', {61, 21}},
    {'C', {35, 21}},
    {'A', {35, 21}},
    {'X', {35, 7}},
});

} // namespace

std::optional<Cell> key_cell(char key) {
    // toupper is undefined for negative values, hence the cast; 'c' finds the same cell as 'C'.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    for (const KeyCell& entry : key_cells) {
        if (entry.key == upper) {
            return entry.cell;
        }
    }
    return std::nullopt;
}

// Unlike key_cell(), this is case-sensitive, and X is no key code although it has a cell.
bool is_key_code(const std::string& line) {
    return line.size() == 1 && std::string_view("104589CA").find(line[0]) != std::string_view::npos;
}

} // namespace tp::harness
