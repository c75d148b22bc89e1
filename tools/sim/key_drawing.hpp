#pragma once
// Where the keypad's keys are drawn on the screen the sim sees, against the
// zones in which the terminal takes their touches: so that a script that
// touches a zone whose key the operator can no longer see there (host text
// scrolled the screen, or drew over it) is told so.
//
// A key is drawn as a box side, its label and a box side on one row:
// `│   1  │` (the sides may be `│`, `║` or `|`). The label of keys 1 0 4 5 8
// 9 C is the key itself; the acknowledge button A's begins with "OK". A
// drawn key is inside its zone when its label's row and columns are.
//
// The zones (columns 3-10, 29-42, 57-65 by rows 5-9, 11-16, 20-22):
//   rows 5-9: 1, -, 0;  rows 11-16: 4, -, 5;  rows 20-22: 8, C or A, 9.
// Pure.

#include "tools/sim/screen_model.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tp::sim {

struct Zone {
    int first_row = 0;
    int last_row = 0;
    int first_column = 0;
    int last_column = 0;
};

struct DrawnLabel {
    int row = 0;
    int first_column = 0;
    int last_column = 0;
};

// The zone of key 1 0 4 5 8 9 C or A; nothing for any other.
std::optional<Zone> key_zone(char key);

// The keys whose zone holds the cell (none between the zones).
std::string keys_at(int column, int row);

// Every place on the screen where the key is drawn, top to bottom.
std::vector<DrawnLabel> where_drawn(const ScreenModel& screen, char key);

// Nothing when one of `keys` (which share a zone) is drawn inside that
// zone; otherwise what the operator sees instead, as a sentence: where the
// key is drawn now, or that it is drawn nowhere.
std::optional<std::string> misdrawn(const ScreenModel& screen, const std::string& keys);

} // namespace tp::sim
