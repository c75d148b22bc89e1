/*
 * Derives each key's rectangle by asking the terminal's zone functions about all 25 x 80 cells
 * instead of keeping a second table of positions. A cell's row and column are first written as
 * touch report digits, the form those functions take. The first cell that gives a key opens its
 * range and later cells widen it, so a change in the zone table carries through to the result.
 */
#include "pop/key_zones.hpp"

#include "pop/screen.hpp"
#include "touchpanel/keypad_zones.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace pop {
namespace {

// A screen row or column as the three digits of a touch report.
std::string report_text(int n) {
    std::string text = std::to_string(n);
    // Pads to three digits: 7 becomes "007" and 80 becomes "080". The min keeps the unsigned
    // subtraction from wrapping if the text is longer than three.
    return std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text;
}

std::optional<char> full_keypad_key_at(int row, int column) {
    const std::optional<int> x = tp::column_factor(report_text(column));
    const std::optional<int> y = tp::row_factor(report_text(row));
    // The key is looked up from the product of both factors, so a cell outside the zones on either
    // axis has no key.
    if (!x || !y) {
        return std::nullopt;
    }
    return tp::full_keypad_key(*x * *y);
}

std::optional<char> acknowledge_key_at(int row, int column) {
    const bool inside = tp::in_zone(report_text(column), tp::acknowledge_column) &&
                        tp::in_zone(report_text(row), tp::acknowledge_row);
    return inside ? std::optional<char>('A') : std::nullopt;
}

void widen(CellRange& range, int row, int column) {
    range.first_row = std::min(range.first_row, row);
    range.last_row = std::max(range.last_row, row);
    range.first_column = std::min(range.first_column, column);
    range.last_column = std::max(range.last_column, column);
}

} // namespace

ScreenRole screen_role(std::string_view name) {
    // The match is exact, so "scr1" is a plain screen.
    if (name == "SCR1") {
        return ScreenRole::prompt;
    }
    return name == "SCR3" ? ScreenRole::text : ScreenRole::plain;
}

std::vector<KeyZoneCells> key_zone_cells(ScreenRole role) {
    std::vector<KeyZoneCells> keys;
    if (role == ScreenRole::plain) {
        return keys;
    }
    // Both functions share one signature, which lets the choice be a single function pointer. The
    // plain role has already returned and cannot fall through to the acknowledge button.
    const auto key_at = role == ScreenRole::prompt ? full_keypad_key_at : acknowledge_key_at;
    for (int row = 1; row <= screen_rows; ++row) {
        for (int column = 1; column <= screen_columns; ++column) {
            const std::optional<char> key = key_at(row, column);
            if (!key) {
                continue;
            }
            auto known = std::ranges::find(keys, *key, &KeyZoneCells::key);
            if (known == keys.end()) {
                // A key first met at row 10, column 5 starts as {10, 10, 5, 5}; a later hit at row
                // 12, column 9 widens it to {10, 12, 5, 9}.
                keys.push_back({*key, {row, row, column, column}});
            } else {
                widen(known->cells, row, column);
            }
        }
    }
    return keys;
}

} // namespace pop
