#pragma once
// Finding and reading the file of a screen.
//
// The screen NAME is the file NAME.scr in the first of these directories that
// has an entry of that name: the directory in POP_SCREENS (when set and not
// empty), then `screens` in the working directory, then the installed screen
// directory. A directory that does not exist, or has no NAME.scr, passes the
// search on to the next. The first NAME.scr found ends the search: when it
// cannot be read (no permission, not a regular file, a read error) the
// screen counts as unreadable and no later directory is tried, so a broken
// file is noticed rather than silently replaced.
//
// Only a regular file is read; it is opened without blocking (a FIFO or a
// device never stalls pop) and without becoming a controlling terminal, and
// at most max_screen_file_bytes of it are read. The name must already have
// passed is_plain_screen_name.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pop {

inline constexpr std::size_t max_screen_file_bytes = 64 * 1024;

// The directories to search, in order. pop_screens is the value of
// POP_SCREENS (nullptr when unset); installed_dir the installed screens.
std::vector<std::string> screen_search_dirs(const char* pop_screens,
                                            std::string_view installed_dir);

enum class ScreenFileStatus { loaded, absent, unreadable };

struct ScreenFile {
    ScreenFileStatus status = ScreenFileStatus::absent;
    std::string path;    // the file found (empty when absent)
    std::string bytes;   // its first max_screen_file_bytes bytes when loaded
    bool cut = false;    // the file is longer than what was read
    std::string problem; // why it is unreadable, e.g. "Permission denied"
};

ScreenFile load_screen_file(std::string_view name, const std::vector<std::string>& dirs);

// The file at path, read as load_screen_file reads a screen it finds: absent
// when there is no such file.
ScreenFile read_screen_file(std::string path);

} // namespace pop
