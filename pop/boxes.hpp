#pragma once
// Finding the boxes drawn on a screen: the frames of keys and panels made of
// box-drawing characters.
//
// A box is a rectangle of at least 2 x 2 drawn cells whose four corners are
// the matching corner characters (light, heavy, double or rounded) and whose
// edges between them are horizontal and vertical lines; a line may carry
// junctions (a divided key, a panel's tee). The search is pure and cannot
// fail; a broken frame is simply no box.

#include "pop/key_zones.hpp"
#include "pop/screen.hpp"

#include <vector>

namespace pop {

// Every box, in the reading order of its top left corner.
std::vector<CellRange> find_boxes(const Screen& screen);

} // namespace pop
