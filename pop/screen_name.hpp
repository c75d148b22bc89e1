#pragma once
// Screen names: which names pop turns into a file name, and the screen it
// shows when a screen has no file.
//
// A screen name is used to build a path only when it is a plain name: 1 to
// 64 ASCII letters, digits, '_' and '-', not starting with '-'. Anything else
// ("/", "..", a dot, a blank, control or non-ASCII bytes, an empty or overlong
// name) is refused before any file is looked at, so no name can reach outside
// the screen directories or name a hidden or special file.

#include "pop/screen.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace pop {

inline constexpr std::size_t max_screen_name_length = 64;

bool is_plain_screen_name(std::string_view name);

// The name safe to print in a message: every byte that is not printable
// ASCII becomes '?', and a name longer than the limit is cut and ends in "...".
std::string printable_screen_name(std::string_view name);

// The screen shown when NAME has no screen file: the name (made printable)
// from column 1 of row 25, the rest of that row blank, every other row left
// as it is.
Screen name_screen(std::string_view name);

} // namespace pop
