#include "drvsetup/driver_copy.hpp"

namespace drvsetup {

namespace {

// Stops at the first failure, which may leave `file` open for the caller to close.
bool write_and_flush(FileSystem& fs, File& file, std::string_view image) {
    return write_all_at(fs, file.fd(), image, 0) && fs.sync(file.fd()) && file.close();
}

} // namespace

ExitCode write_driver_file(FileSystem& fs, int root, const std::string& target_name,
                           std::string_view image, File& source, DriverUndo& undo) {
    const RootEntry target = fs.lookup(root, target_name);
    switch (target.attributes) {
    case Attributes::read_only:
    case Attributes::access_refused:
    case Attributes::failed:
        return ExitCode::target_read_only;
    case Attributes::directory:
        return ExitCode::target_unopenable;
    case Attributes::not_found:
    case Attributes::normal:
        break;
    }
    source.close();
    NewFile copy = fs.create_beside(root, target.name);
    if (!copy.file.is_open()) {
        return ExitCode::target_unopenable;
    }
    undo = DriverUndo{false, target.kind != EntryKind::none, target.name, {}};
    if (undo.replaced) {
        undo.earlier = fs.keep_aside(root, target.name);
    }
    if (!write_and_flush(fs, copy.file, image) || !fs.replace(root, copy.name, target.name)) {
        copy.file.close();
        fs.remove(root, copy.name);
        keep_driver_file(fs, root, undo);
        return ExitCode::target_unwritable;
    }
    undo.placed = true;
    return ExitCode::installed_c;
}

void restore_driver_file(FileSystem& fs, int root, const DriverUndo& undo) {
    if (!undo.placed) {
        return;
    }
    if (!undo.replaced) {
        fs.remove(root, undo.name);
    } else if (!undo.earlier.empty()) {
        fs.replace(root, undo.earlier, undo.name);
    }
}

void keep_driver_file(FileSystem& fs, int root, const DriverUndo& undo) {
    if (!undo.earlier.empty()) {
        fs.remove(root, undo.earlier);
    }
}

} // namespace drvsetup
