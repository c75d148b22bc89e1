/*
 * Finds where the labels of the keypad's keys stand on the modelled screen and compares that with
 * a fixed table of touch zones. where_drawn reads the labels off the screen without knowing the
 * zones, key_zone and keys_at look only at the table, and misdrawn brings the two together into a
 * sentence for the report. Rows and columns count from 1 throughout, and both ends of a zone
 * belong to it. Nothing is kept between calls.
 */
#include "tools/sim/key_drawing.hpp"

#include <array>
#include <string_view>

namespace tp::sim {

namespace {

struct KeyZone {
    char key;
    Zone zone;
};

// C and A have the same zone, so keys_at(35, 21) gives "CA", in the order of this table.
constexpr auto zones = std::to_array<KeyZone>({
    {'1', {5, 9, 3, 10}},
    {'0', {5, 9, 57, 65}},
    {'4', {11, 16, 3, 10}},
    {'5', {11, 16, 57, 65}},
    {'8', {20, 22, 3, 10}},
    {'9', {20, 22, 57, 65}},
    {'C', {20, 22, 29, 42}},
    {'A', {20, 22, 29, 42}},
});

bool box_side(char32_t glyph) {
    return glyph == U'│' || glyph == U'║' || glyph == U'|';
}

// Whether the label between two box sides, blanks cut, is the key's.
bool is_label(std::u32string_view label, char key) {
    if (key == 'A') {
        return label.starts_with(U"OK");
    }
    return label.size() == 1 && label[0] == static_cast<char32_t>(key);
}

// The label has to lie in the zone with its whole width; the box sides around it are not looked
// at.
bool inside(const DrawnLabel& drawn, const Zone& zone) {
    return drawn.row >= zone.first_row && drawn.row <= zone.last_row &&
           drawn.first_column >= zone.first_column && drawn.last_column <= zone.last_column;
}

std::string key_name(char key) {
    return key == 'A' ? std::string("key A (OK)") : "key " + std::string(1, key);
}

std::string zone_text(const Zone& zone) {
    return "rows " + std::to_string(zone.first_row) + "-" + std::to_string(zone.last_row) +
           ", columns " + std::to_string(zone.first_column) + "-" +
           std::to_string(zone.last_column);
}

std::string place_text(const DrawnLabel& drawn) {
    return "row " + std::to_string(drawn.row) + ", columns " + std::to_string(drawn.first_column) +
           "-" + std::to_string(drawn.last_column);
}

} // namespace

std::optional<Zone> key_zone(char key) {
    for (const KeyZone& entry : zones) {
        if (entry.key == key) {
            return entry.zone;
        }
    }
    return std::nullopt;
}

std::string keys_at(int column, int row) {
    std::string keys;
    for (const KeyZone& entry : zones) {
        const Zone& zone = entry.zone;
        if (row >= zone.first_row && row <= zone.last_row && column >= zone.first_column &&
            column <= zone.last_column) {
            keys.push_back(entry.key);
        }
    }
    return keys;
}

// Each box side closes the stretch that the side before it opened. With sides in columns 3 and 10
// and the key 1 in column 7, first goes from 4 to 7 and last from 9 to 7, which gives columns 7-7.
std::vector<DrawnLabel> where_drawn(const ScreenModel& screen, char key) {
    std::vector<DrawnLabel> found;
    for (int row = 1; row <= ScreenModel::rows; ++row) {
        int side = 0; // the column of the last box side seen on this row
        for (int column = 1; column <= ScreenModel::columns; ++column) {
            if (!box_side(screen.glyph(row, column))) {
                continue;
            }
            int first = side + 1;
            int last = column - 1;
            while (first <= last && screen.glyph(row, first) == U' ') {
                ++first;
            }
            while (last >= first && screen.glyph(row, last) == U' ') {
                --last;
            }
            // Text left of the row's first side has side 0 and is no label; two sides next to each
            // other, or only blanks between them, leave first above last.
            if (side != 0 && first <= last) {
                std::u32string label;
                for (int at = first; at <= last; ++at) {
                    label.push_back(screen.glyph(row, at));
                }
                if (is_label(label, key)) {
                    found.push_back({row, first, last});
                }
            }
            side = column;
        }
    }
    return found;
}

// One key drawn in its zone is enough, even when an earlier key of the list was found elsewhere.
// So the first misplaced key is only remembered until all the keys have been looked at.
std::optional<std::string> misdrawn(const ScreenModel& screen, const std::string& keys) {
    std::optional<std::string> elsewhere;
    for (const char key : keys) {
        const std::optional<Zone> zone = key_zone(key);
        if (!zone) {
            continue;
        }
        const std::vector<DrawnLabel> drawn = where_drawn(screen, key);
        for (const DrawnLabel& label : drawn) {
            if (inside(label, *zone)) {
                return std::nullopt;
            }
        }
        if (!drawn.empty() && !elsewhere) {
            elsewhere = key_name(key) + " is drawn on " + place_text(drawn.front()) +
                        ", outside its zone (" + zone_text(*zone) + ")";
        }
    }
    if (elsewhere || keys.empty()) {
        return elsewhere;
    }
    std::string names;
    for (const char key : keys) {
        names += (names.empty() ? "" : " or ") + key_name(key);
    }
    return names + " is drawn nowhere on the screen (its zone: " + zone_text(*key_zone(keys[0])) +
           ")";
}

} // namespace tp::sim
