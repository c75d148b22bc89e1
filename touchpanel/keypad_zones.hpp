#pragma once
// The touch panel's keypad as data: which report coordinates fall in which
// key zone, and which key each cell of the grid stands for.
//
// Coordinates are the texts of characters 3 to 5 (X) and 7 to 9 (Y) of a
// touch report, compared with the zone bounds as byte strings: the first
// differing byte decides, as an unsigned value, and a prefix is smaller. For
// three-digit texts that is the numeric order. Nothing here fails: a text in
// no zone simply has no factor.

#include <optional>
#include <string_view>

namespace tp {

struct KeyZone {
    std::string_view low;
    std::string_view high;
    int factor;
};

// Byte-string order, as the zone tests use it.
bool text_less(std::string_view a, std::string_view b);
bool in_zone(std::string_view text, const KeyZone& zone);

// The first zone in table order that holds the text.
std::optional<int> column_factor(std::string_view x_text);
std::optional<int> row_factor(std::string_view y_text);
// The key code of a cell of the full keypad, by the product of its factors.
std::optional<char> full_keypad_key(int zone_product);

// The acknowledge button's cell.
inline constexpr KeyZone acknowledge_column{"029", "042", 3};
inline constexpr KeyZone acknowledge_row{"020", "022", 9};

// Characters 3 to 5 and 7 to 9 of a report; shorter, or empty, when the
// report is short.
std::string_view x_text_of(std::string_view report);
std::string_view y_text_of(std::string_view report);

} // namespace tp
