#pragma once
// Writes the driver image to its name in the boot drive's root.
//
// The image goes into a new file beside the target, is flushed to the drive,
// and only then renamed over the target: a failed copy leaves an existing
// driver file as it was and no partial file behind. The driver file that was
// read is closed first, so the driver argument may name the target itself.
//
// Results: `installed_c` (done), `target_read_only` (the target is
// read-only, or its attributes cannot be read for a reason other than not
// found), `target_unopenable` (the target is a directory, or no new file can
// be made in the root), `target_unwritable` (writing, flushing, closing or
// renaming failed).

#include "exit_code.hpp"
#include "file_system.hpp"

#include <string>
#include <string_view>

namespace drvsetup {

ExitCode write_driver_file(FileSystem& fs, const std::string& root, const std::string& target_name,
                           std::string_view image, File& source);

} // namespace drvsetup
