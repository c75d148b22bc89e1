#pragma once
// Writes the driver image to its name in the boot drive's root.
//
// The image goes into a new file beside the target, is flushed to the drive,
// and only then renamed over the target: a failed copy leaves an existing
// driver file as it was and no partial file behind. The driver file that was
// read is closed first, so the driver argument may name the target itself.
//
// Before the rename an existing driver file gets a second name of its own
// (a hard link, where the drive has them), so that `restore_driver_file` can
// put it back when a later step fails; `keep_driver_file` drops that name
// once the installation has succeeded.
//
// Results: `installed_c` (done), `target_read_only` (the target is
// read-only, or its attributes cannot be read for a reason other than not
// found), `target_unopenable` (the target is a directory, or no new file can
// be made in the root), `target_unwritable` (writing, flushing, closing or
// renaming failed).

#include "drvsetup/exit_code.hpp"
#include "drvsetup/file_system.hpp"

#include <string>
#include <string_view>

namespace drvsetup {

struct DriverUndo {
    bool placed = false;   // the copy stands under `name`
    bool replaced = false; // a file of that name stood there before
    std::string name;      // as spelled in the root
    std::string earlier;   // the earlier file's second name; empty when none could be made
};

ExitCode write_driver_file(FileSystem& fs, int root, const std::string& target_name,
                           std::string_view image, File& source, DriverUndo& undo);

// Puts back what stood under the driver's name before: the earlier file, or
// nothing. Where the drive kept no second name of an earlier file, the copy
// stays. Best effort, as it follows a failure already reported.
void restore_driver_file(FileSystem& fs, int root, const DriverUndo& undo);

void keep_driver_file(FileSystem& fs, int root, const DriverUndo& undo);

} // namespace drvsetup
