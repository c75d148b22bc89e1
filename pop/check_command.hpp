#pragma once
// `pop --check ARG...`: checks screen files and reports what pop would draw
// otherwise than meant (screen_check.hpp), one line per finding:
//
//   PATH:LINE:COLUMN: message     (PATH:LINE: message for a whole line)
//
// An argument that is a plain screen name (SCR1) is the file pop would draw
// for it, found the way pop finds it; any other argument (./SCR1,
// my-screens/SCR1.scr) is a file path. A file is checked as the screen its
// name gives: SCR1.scr as the prompt screen with the full keypad, SCR3.scr
// as the text screen with the acknowledge button. A screen with no file, or
// with a file that cannot be read, is a finding too: pop would show its name
// instead. Paths are quoted escaped (tp/escaped_bytes.hpp).

#include <string>
#include <string_view>
#include <vector>

namespace pop {

struct CheckReport {
    bool clean = true;
    std::string text; // the findings' lines, empty when clean
};

// dirs: the directories pop searches for a screen name (screen_search_dirs).
CheckReport check_screen_files(const std::vector<std::string_view>& args,
                               const std::vector<std::string>& dirs);

} // namespace pop
