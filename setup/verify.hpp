#pragma once
// Verifying the touch panel against the keypad: the operator is asked to
// touch each key of the full keypad in turn (keypad_cells.hpp: the
// terminal's own zones); each touch report (from the POINT FIFO, as pointd
// writes it) gives a cell, the key whose zone holds it, and how far it
// landed from the asked key's centre. A key passes when the touch gives
// that key.

#include "touchpanel/keypad_cells.hpp"

#include <optional>
#include <string>
#include <vector>

namespace setup {

struct TouchResult {
    char asked = 0;
    tp::Cell cell{};
    std::optional<char> given;
    double distance = 0; // from the asked key's centre, in cells
    bool passes() const { return given && *given == asked; }
};

TouchResult judge_touch(char asked, tp::Cell cell);
// "key 4: column 7, row 14 gives 4, 0.5 cells from its centre: pass"
std::string describe_touch(const TouchResult& result);

// The keys in the order they are asked for.
std::vector<char> keys_to_verify();

} // namespace setup
