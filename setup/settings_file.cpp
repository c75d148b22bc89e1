/*
 * Reads and edits a file of NAME=VALUE lines while leaving unrelated lines alone.
 * write_settings_file() reads the old text, passes it through with_settings() and puts the result
 * in place by a rename. assigned() decides which name a line sets, for editing and reading alike,
 * and quoted() and unquoted() are each other's counterpart for values.
 */
#include "setup/settings_file.hpp"

#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"
#include "tp/write_all.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

namespace setup {

namespace {

// Bytes that can stand in a value without quotes; a blank, '#', a quote or a backslash is not
// among them.
bool plain_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:+-@,=%").find(c) != std::string_view::npos;
}

std::string quoted(std::string_view name, std::string_view value) {
    // The length 3 is given because the set itself holds a NUL byte, where a plain literal would
    // end.
    if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
        throw SettingsError(std::string(name) + ": a value with a line end cannot be written");
    }
    // An empty value stays plain and is written as NAME= with nothing after it.
    bool plain = true;
    for (const char c : value) {
        plain = plain && plain_byte(c);
    }
    if (plain) {
        return std::string(value);
    }
    std::string out = "\"";
    for (const char c : value) {
        // These four get a backslash inside double quotes: a b$c is written as "a b\$c".
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // The carriage return is taken off only at the end, where files with CRLF line ends have it.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The name a line assigns ("NAME=..." or, commented, "#NAME=..."), empty
// when it assigns none.
std::string_view assigned(std::string_view line, bool commented) {
    line = trimmed(line);
    if (commented) {
        if (!line.starts_with('#')) {
            return {};
        }
        line = trimmed(line.substr(1));
    } else if (line.starts_with('#')) {
        return {};
    }
    // The cut of 7 covers the word and its blank, so "export A=1" assigns A.
    if (line.starts_with("export ")) {
        line = trimmed(line.substr(7));
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) {
        return {};
    }
    const std::string_view name = line.substr(0, equals);
    // Only letters, digits and '_' make a name, so a prose comment such as "# use a=b" is not
    // taken for an example: "use a" has a blank in it.
    for (const char c : name) {
        if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
              (c >= '0' && c <= '9'))) {
            return {};
        }
    }
    return name;
}

// A last line without a line end still counts, and a final line end adds no empty line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string unquoted(std::string_view value) {
    value = trimmed(value);
    // The size test keeps a lone quote character from matching itself as both ends.
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front()) {
        return std::string(value);
    }
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Only double quotes know escapes: \$ becomes $, while between single quotes the backslash
        // stays.
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) {
            ++i;
        }
        out += value[i];
    }
    return out;
}

} // namespace

std::optional<std::string> read_settings_text(const std::string& path) {
    const tp::UniqueFd fd(
        tp::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); }));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        // A successful open and fstat leave no reason in errno, so a directory or device is
        // reported as EINVAL.
        errno = fd ? EINVAL : errno;
        return std::nullopt;
    }
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got =
            tp::retry_eintr([&] { return ::read(fd.get(), chunk.data(), chunk.size()); });
        if (got < 0 || text.size() > max_settings_bytes) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

std::string with_settings(std::string_view text, const Settings& settings) {
    std::vector<std::string> lines = lines_of(text);
    for (const auto& [name, value] : settings) {
        const std::string line = name + "=" + quoted(name, value);
        bool set = false;
        // lines.size() stands for no example found.
        std::size_t example = lines.size();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (assigned(lines[i], false) == name) {
                // The loop goes on after a match, so every active line for the name gets the new
                // value and no old one further down can win.
                lines[i] = line;
                set = true;
            } else if (assigned(lines[i], true) == name) {
                example = i;
            }
        }
        if (!set) {
            // With "#A=1" and "B=2" and a new A=3, example is 0 and the line goes in at index 1,
            // between the two. Without an example it goes to the end.
            lines.insert(example == lines.size() ? lines.end()
                                                 : lines.begin() + static_cast<long>(example) + 1,
                         line);
        }
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

std::map<std::string, std::string> read_settings(std::string_view text) {
    std::map<std::string, std::string> settings;
    for (const std::string& line : lines_of(text)) {
        const std::string_view name = assigned(line, false);
        if (!name.empty()) {
            const std::string_view rest = trimmed(line);
            // Cut at the first '=', so a value may hold more of them.
            settings[std::string(name)] = unquoted(rest.substr(rest.find('=') + 1));
        }
    }
    return settings;
}

void write_settings_file(const std::string& path, const Settings& settings) {
    std::string text;
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists) {
        const std::optional<std::string> read = read_settings_text(path);
        // An existing file that cannot be read stops the write; going on would replace it with the
        // new settings alone.
        if (!read) {
            throw SettingsError(path + " cannot be read: " + std::strerror(errno));
        }
        text = *read;
    } else {
        text = "# Settings for the touchpanel@.service and pointd.service units.\n";
    }
    // Done before the temporary file exists, so a value that cannot be written throws without
    // leaving one behind.
    const std::string edited = with_settings(text, settings);
    // A name of its own beside the file, so a run that died leaves no name
    // in the way of the next.
    std::string temporary = path + ".XXXXXX";
    // mkostemp fills in the X's in the string itself, so temporary then holds the real name for
    // the rename and unlink.
    tp::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        throw SettingsError(path + " cannot be written: " + std::strerror(errno));
    }
    // The data is flushed before the rename puts it under the real name. A failed change of owner
    // counts only for root. The mode is set last because a change of owner can clear mode bits,
    // and the mask drops the file type: 0100640 becomes 0640.
    const bool written =
        tp::write_all(fd.get(), edited) && ::fsync(fd.get()) == 0 &&
        (!exists || ::fchown(fd.get(), info.st_uid, info.st_gid) == 0 || ::geteuid() != 0) &&
        ::fchmod(fd.get(), exists ? info.st_mode & 07777 : 0644) == 0;
    // Kept now because closing the descriptor may change errno.
    const int error = errno;
    fd.reset();
    // The rename is tried only when all steps above succeeded; on failure the old file stays and
    // the temporary one is removed.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = written ? errno : error;
        ::unlink(temporary.c_str());
        throw SettingsError(path + " cannot be written: " + std::strerror(cause));
    }
}

} // namespace setup
