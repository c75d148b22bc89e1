#include "config_sys.hpp"

#include <array>

namespace drvsetup {

namespace {

constexpr char end_of_file_mark = 26;
constexpr std::string_view line_end = "\r\n";

// The file is open and known to the undo record; drops a trailing end mark
// and appends the line.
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
            undo.changed = true;
            --end;
            if (!fs.truncate(file.fd(), end)) {
                return ExitCode::config_unopenable;
            }
        }
    }
    undo.changed = true;
    const std::string text = device_line + std::string(line_end);
    if (!write_all_at(fs, file.fd(), text, end) || !fs.sync(file.fd())) {
        return ExitCode::config_unwritable;
    }
    return file.close() ? ExitCode::installed_c : ExitCode::config_unwritable;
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
    const bool create = entry.attributes == Attributes::not_found;
    File file =
        fs.open_in_root(root, entry.name, create ? Create::new_only : Create::existing_only);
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
    const std::uint64_t kept = undo.original_size - (undo.had_end_mark ? 1 : 0);
    if (!fs.truncate(file.fd(), kept)) {
        return;
    }
    if (undo.had_end_mark && !write_all_at(fs, file.fd(), std::string(1, end_of_file_mark), kept)) {
        return;
    }
    fs.sync(file.fd());
    file.close();
}

} // namespace drvsetup
