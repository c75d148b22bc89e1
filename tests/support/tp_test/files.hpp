#pragma once
// Whole-file reads and writes for tests, and quoting for a POSIX shell.
//
// `read_file` throws std::runtime_error when the file cannot be opened, so a
// file a test expects shows up as an error rather than as empty text;
// `read_file_or_empty` is for files that may not exist yet (a state file a
// child writes, an entry of /proc that goes with its process). `write_file`
// makes missing parent directories and throws when the bytes cannot all be
// written.

#include <optional>
#include <string>
#include <string_view>

namespace tp::test {

enum class FileMode { plain, executable };

std::string read_file(const std::string& path);
std::string read_file_or_empty(const std::string& path);
std::optional<std::string> read_file_if_present(const std::string& path);
void write_file(const std::string& path, std::string_view bytes, FileMode mode = FileMode::plain);
bool file_exists(const std::string& path);
// Removes `path` with everything in it, opening what a test closed first.
void remove_tree(const std::string& path);

// `text` as one word of a POSIX shell command line, in single quotes.
std::string shell_quote(std::string_view text);

} // namespace tp::test
