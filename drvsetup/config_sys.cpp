#include "drvsetup/config_sys.hpp"

#include <array>

namespace drvsetup {

namespace {

constexpr char end_of_file_mark = 26;
constexpr std::string_view line_end = "\r\n";

// The bytes of the line that reached the file, and where they begin.
struct Written {
    std::uint64_t at = 0;
    std::size_t count = 0;
};

bool read_all_at(FileSystem& fs, int fd, std::span<char> into, std::uint64_t offset) {
    std::size_t total = 0;
    while (total < into.size()) {
        const IoResult got = fs.read_at(fd, into.subspan(total), offset + total);
        if (got.error != 0 || got.count == 0 || got.count > into.size() - total) {
            return false;
        }
        total += got.count;
    }
    return true;
}

// Where the line goes: at the very end, or over a trailing end mark.
bool find_end(FileSystem& fs, ConfigChange& change) {
    const auto size = fs.regular_size(change.file.fd());
    if (!size) {
        return false;
    }
    change.end = *size;
    if (*size > 0) {
        std::array<char, 1> last{};
        if (!read_all_at(fs, change.file.fd(), last, *size - 1)) {
            return false;
        }
        if (last[0] == end_of_file_mark) {
            change.over_end_mark = true;
            --change.end;
        }
    }
    return true;
}

// Cutting the file to the length it has gives back the room taken behind it.
void give_back_room(FileSystem& fs, File& file) {
    if (const auto size = fs.regular_size(file.fd())) {
        fs.truncate(file.fd(), *size);
    }
}

// Call after call until the line is written or a call fails. Over an end
// mark the line goes at its offset (the installer holds the root, so the
// length read before is still the length); otherwise it is appended.
Written write_line(FileSystem& fs, const ConfigChange& change) {
    Written written{change.end, 0};
    const int fd = change.file.fd();
    while (written.count < change.text.size()) {
        const std::string_view rest = std::string_view(change.text).substr(written.count);
        std::uint64_t at = written.at + written.count;
        const IoResult put =
            change.over_end_mark ? fs.write_at(fd, rest, at) : fs.append(fd, rest, at);
        if (put.error != 0 || put.count == 0 || put.count > rest.size()) {
            break;
        }
        if (written.count == 0) {
            written.at = at;
        }
        written.count += put.count;
    }
    return written;
}

// Takes back the bytes of the line that a failed write left in `file`,
// keeping what follows them (what others appended since) and putting back
// the end mark they went over. A file whose bytes there are no longer the
// line's was changed by someone else meanwhile and is left as it is.
void take_back_from(FileSystem& fs, File& file, const ConfigChange& change,
                    const Written& written) {
    const auto size = fs.regular_size(file.fd());
    if (!size || *size < written.at + written.count) {
        return;
    }
    std::string ours(written.count, '\0');
    std::string after(*size - written.at - written.count, '\0');
    if (!read_all_at(fs, file.fd(), ours, written.at) ||
        ours != std::string_view(change.text).substr(0, written.count) ||
        !read_all_at(fs, file.fd(), after, written.at + written.count)) {
        return;
    }
    const std::string put_back =
        (change.over_end_mark ? std::string(1, end_of_file_mark) : std::string()) + after;
    if (write_all_at(fs, file.fd(), put_back, written.at) &&
        fs.truncate(file.fd(), written.at + put_back.size())) {
        fs.sync(file.fd());
    }
}

// The same through the file still open, or else through its name in the
// root, only while that name still leads to the file written.
void take_back(FileSystem& fs, int root, ConfigChange& change, const Written& written) {
    if (!change.file.is_open()) {
        change.file = fs.open_in_root(root, change.name, Create::existing_only);
        const auto now = change.file.is_open() ? fs.status(change.file.fd()) : std::nullopt;
        if (!now || !same_file(*now, change.opened)) {
            change.file.close();
            return;
        }
    }
    take_back_from(fs, change.file, change, written);
    change.file.close();
}

// Whether the name "config.sys" still leads to the file the line went into.
bool still_named(FileSystem& fs, int root, const ConfigChange& change) {
    const auto named = fs.status_in_root(root, change.name);
    return named && same_file(*named, change.opened);
}

} // namespace

ExitCode open_config_sys(FileSystem& fs, int root, const std::string& device_line,
                         ConfigChange& change) {
    const RootEntry entry = fs.lookup(root, config_sys_name);
    switch (entry.attributes) {
    case Attributes::failed:
    case Attributes::read_only: // root could write it; the file says it must not be
    case Attributes::directory:
        return ExitCode::config_unopenable;
    case Attributes::not_found:
    case Attributes::normal:
    case Attributes::access_refused:
        break;
    }
    // A link would take the line out of the root, wherever it points; a FIFO
    // or a device is no configuration file.
    if (entry.kind == EntryKind::symbolic_link || entry.kind == EntryKind::special) {
        return ExitCode::config_unopenable;
    }
    change = ConfigChange{};
    change.name = entry.name;
    change.text = device_line + std::string(line_end);
    if (entry.attributes != Attributes::not_found) {
        change.file = fs.open_in_root(root, entry.name, Create::existing_only);
    }
    if (!change.file.is_open()) {
        if (entry.attributes == Attributes::normal) {
            return ExitCode::config_unopenable;
        }
        // None there, or a root that cannot be listed and may lack it: a new
        // file, put in place as "config.sys" once it holds the line.
        NewFile made = fs.create_beside(root, entry.name);
        if (!made.file.is_open()) {
            return ExitCode::config_unopenable;
        }
        change.file = std::move(made.file);
        change.new_name = std::move(made.name);
    }
    // A second name may be a file outside the root (a hard link made to one
    // there): appending would change that file too, as root. Looked at on
    // the open file, so that no swap after the look escapes it.
    const auto opened = fs.status(change.file.fd());
    if (!opened || opened->links > 1 || !find_end(fs, change)) {
        drop_config_change(fs, root, change);
        return ExitCode::config_unopenable;
    }
    change.opened = *opened;
    const Room room = fs.reserve(change.file.fd(), change.end, change.text.size());
    if (room == Room::no_room) {
        drop_config_change(fs, root, change);
        return ExitCode::config_unwritable;
    }
    change.room_taken = room == Room::reserved;
    return ExitCode::installed_c;
}

ExitCode write_device_line(FileSystem& fs, int root, ConfigChange& change) {
    const Written written = write_line(fs, change);
    const bool flushed = written.count == change.text.size() && fs.sync(change.file.fd());
    if (flushed && change.new_name.empty() && !still_named(fs, root, change)) {
        change.replaced = true;
        take_back(fs, root, change, written);
        return ExitCode::config_unwritable;
    }
    if (flushed && change.file.close() &&
        (change.new_name.empty() || fs.place_new(root, change.new_name, change.name))) {
        return ExitCode::installed_c;
    }
    if (!change.new_name.empty() || written.count == 0) {
        drop_config_change(fs, root, change);
    } else {
        // Opened anew for the taking back, as after a failed close.
        change.file.close();
        take_back(fs, root, change, written);
    }
    return ExitCode::config_unwritable;
}

void drop_config_change(FileSystem& fs, int root, ConfigChange& change) {
    // Only room taken is given back: cutting a file refused untouched would
    // still change its times.
    if (change.file.is_open() && change.new_name.empty() && change.room_taken) {
        give_back_room(fs, change.file);
    }
    change.file.close();
    if (!change.new_name.empty()) {
        fs.remove(root, change.new_name);
        change.new_name.clear();
    }
}

} // namespace drvsetup
