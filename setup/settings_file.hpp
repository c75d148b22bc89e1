#pragma once
// The settings file of the units, /etc/default/touchpanel: lines NAME=VALUE
// as systemd's EnvironmentFile= reads them, with "#" comments.
//
// `with_settings` sets the values the setup tool owns (the two ports, and
// pointd's options when given) and keeps every other line as it stands:
// comments, blank lines and settings of others. An active line for a name
// gets the new value in place; a name with only a commented example gets its
// line right after the last such example; a name with neither is appended.
// A value that needs it is written in double quotes with backslash escapes;
// a value with a line end or a NUL byte cannot be written (SettingsError).
//
// `write_settings_file` replaces the file as a whole (a temporary file in the
// same directory, flushed, then renamed over it), keeping its mode and owner,
// so a reader never sees half a file; the package's rules for its conffile
// hold (an upgrade asks before replacing the edited file).

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup {

class SettingsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

std::string with_settings(std::string_view text, const Settings& settings);

// The file's text; nothing (errno says why) when it cannot be read, is no
// regular file or is longer than max_settings_bytes.
inline constexpr std::size_t max_settings_bytes = 256 * 1024;
std::optional<std::string> read_settings_text(const std::string& path);

// The active assignments, quotes and escapes taken off (a later line wins,
// as for systemd).
std::map<std::string, std::string> read_settings(std::string_view text);

// Reads `path` (empty when it does not exist), sets `settings`, writes it
// back. Throws SettingsError with the reason.
void write_settings_file(const std::string& path, const Settings& settings);

} // namespace setup
