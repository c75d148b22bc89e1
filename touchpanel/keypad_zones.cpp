/*
 * Turns a touch report into a key by comparing text, without converting the coordinates to
 * numbers. The caller cuts out X and Y, gets a factor for each from its zone table, multiplies the
 * two and looks the product up in the keypad table. A miss at any stage gives an empty result, and
 * nothing is kept between calls.
 */
#include "touchpanel/keypad_zones.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace tp {

namespace {

// Tested in this order; both bounds belong to the zone.
constexpr auto column_zones = std::to_array<KeyZone>({
    {"003", "010", 1},
    {"057", "065", 5},
    {"029", "042", 3},
});

// With the column factors 1, 5 and 3 these give nine different products, so a product names one
// cell. A changed factor must keep them distinct.
constexpr auto row_zones = std::to_array<KeyZone>({
    {"005", "009", 1},
    {"020", "022", 9},
    {"011", "016", 7},
});

struct KeyCell {
    int zone_product;
    char key_code;
};

// clang-format off
constexpr auto full_keypad = std::to_array<KeyCell>({
    {1, '1'}, {5, '0'}, {7, '4'}, {9, '8'}, {27, 'C'}, {45, '9'}, {35, '5'},
});
// clang-format on

std::optional<int> first_zone(std::string_view text, std::span<const KeyZone> zones) {
    for (const KeyZone& zone : zones) {
        if (in_zone(text, zone)) {
            return zone.factor;
        }
    }
    return std::nullopt;
}

std::string_view characters(std::string_view report, std::size_t first, std::size_t count) {
    // `first` counts from 1. The size test comes first because substr throws when its start lies
    // past the end; a report that ends early gives a shorter text.
    return report.size() < first ? std::string_view{} : report.substr(first - 1, count);
}

} // namespace

bool text_less(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Compared as unsigned, so bytes above 127 sort after the digits whether or not char is
        // signed.
        return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
}

bool in_zone(std::string_view text, const KeyZone& zone) {
    // A shorter text sorts before a longer one it begins: "01" lies within "003" to "010", but
    // "00" does not.
    return !text_less(text, zone.low) && !text_less(zone.high, text);
}

std::optional<int> column_factor(std::string_view x_text) {
    return first_zone(x_text, column_zones);
}

std::optional<int> row_factor(std::string_view y_text) {
    return first_zone(y_text, row_zones);
}

std::optional<char> full_keypad_key(int zone_product) {
    for (const KeyCell& cell : full_keypad) {
        if (cell.zone_product == zone_product) {
            return cell.key_code;
        }
    }
    return std::nullopt;
}

std::string_view x_text_of(std::string_view report) {
    return characters(report, 3, 3);
}

std::string_view y_text_of(std::string_view report) {
    return characters(report, 7, 3);
}

} // namespace tp
