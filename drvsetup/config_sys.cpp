#include "config_sys.hpp"

#include <array>

namespace drvsetup {

namespace {

constexpr char end_of_file_mark = 26;
constexpr std::string_view line_end = "\r\n";

// The file is open and known to the undo record. A trailing end mark is
// removed by writing the line over it, so that a write that fails before
// moving a byte leaves the file as it was.
ExitCode append_line(FileSystem& fs, File& file, const std::string& device_line, ConfigUndo& undo) {
    const auto size = fs.regular_size(file.fd());
    if (!size) {
        return ExitCode::config_unopenable;
    }
    undo.original_size = *size;
    std::uint64_t end = *size;
    if (end > 0) {
        std::array<char, 1> last{};
        if (fs.read_at(file.fd(), last, end - 1).count != 1) {
            return ExitCode::config_unopenable;
        }
        if (last[0] == end_of_file_mark) {
            undo.had_end_mark = true;
            --end;
        }
    }
    undo.changed = true;
    const std::string text = device_line + std::string(line_end);
    if (!write_all_at(fs, file.fd(), text, end) || !fs.sync(file.fd())) {
        return ExitCode::config_unwritable;
    }
    return file.close() ? ExitCode::installed_c : ExitCode::config_unwritable;
}

// Puts the end mark back at `offset` unless it still stands there.
void put_back_end_mark(FileSystem& fs, File& file, std::uint64_t offset) {
    std::array<char, 1> last{};
    if (fs.read_at(file.fd(), last, offset).count == 1 && last[0] == end_of_file_mark) {
        return;
    }
    write_all_at(fs, file.fd(), std::string_view(&end_of_file_mark, 1), offset);
}

} // namespace

ExitCode update_config_sys(FileSystem& fs, const std::string& root, const std::string& device_line,
                           ConfigUndo& undo) {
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
    bool create = entry.attributes == Attributes::not_found;
    File file =
        fs.open_in_root(root, entry.name, create ? Create::new_only : Create::existing_only);
    if (!file.is_open() && entry.attributes == Attributes::access_refused) {
        // A root that cannot be listed may still let the file be made.
        create = true;
        file = fs.open_in_root(root, entry.name, Create::new_only);
    }
    if (!file.is_open()) {
        return ExitCode::config_unopenable;
    }
    undo = ConfigUndo{create, create, entry.name, 0, false};
    return append_line(fs, file, device_line, undo);
}

void restore_config_sys(FileSystem& fs, const std::string& root, const ConfigUndo& undo) {
    if (!undo.changed) {
        return;
    }
    if (undo.created) {
        fs.remove(root, undo.name);
        return;
    }
    File file = fs.open_in_root(root, undo.name, Create::existing_only);
    if (!file.is_open()) {
        return;
    }
    // Cutting the file to its old length drops the line; what it wrote over
    // the end mark, if anything, is the last byte left.
    if (!fs.truncate(file.fd(), undo.original_size)) {
        return;
    }
    if (undo.had_end_mark) {
        put_back_end_mark(fs, file, undo.original_size - 1);
    }
    fs.sync(file.fd());
    file.close();
}

} // namespace drvsetup
