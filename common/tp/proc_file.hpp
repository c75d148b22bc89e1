#pragma once
// A small file of /proc (or /sys) read whole with plain reads. The terminal
// reads a few of them at start (who else holds its ports, whether the trace
// names a terminal); a file stream would set up the C++ library's locale
// machinery, some 500 KiB of pages, for a few lines of text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

// The text of `name`, relative to the open folder `directory` (AT_FDCWD
// for the working folder or an absolute name), at most about `limit`
// bytes; empty when it cannot be opened or read.
std::string read_proc_file(int directory, const char* name, std::size_t limit);

// The lines of such a text, without their line feeds (views into `text`).
std::vector<std::string_view> proc_lines(std::string_view text);

} // namespace tp
