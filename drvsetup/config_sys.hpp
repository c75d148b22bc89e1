#pragma once
// Appends the "device=" line to "config.sys" in the boot drive's root, and
// puts the file back as it was when the installation fails later.
//
// The line goes at the very end with a CR LF line end: a trailing byte 26
// (the end-of-file mark) is removed first, and a last line without a line end
// is continued by the device line. An existing line for the same driver is
// not looked for. When the file does not exist it is created.
//
// Results: `installed_c` (done), `config_unopenable` (the drive does not
// exist, the file is read-only, a directory, not a regular file, or cannot be
// opened), `config_unwritable` (writing, flushing or closing failed). The
// `ConfigUndo` filled in says what `restore_config_sys` must do; it is needed
// after every failure once the file was touched, including a failed write.

#include "exit_code.hpp"
#include "file_system.hpp"

#include <cstdint>
#include <string>

namespace drvsetup {

inline constexpr const char* config_sys_name = "config.sys";

struct ConfigUndo {
    bool changed = false; // the file differs, or exists, because of the installer
    bool created = false; // the installer made it
    std::string name;     // as spelled in the root
    std::uint64_t original_size = 0;
    bool had_end_mark = false; // its last byte was 26, and the line went over it
};

ExitCode update_config_sys(FileSystem& fs, const std::string& root, const std::string& device_line,
                           ConfigUndo& undo);

// Puts the file back byte for byte, or removes it when the installer made
// it. Best effort: when this fails too, nothing more can be done.
void restore_config_sys(FileSystem& fs, const std::string& root, const ConfigUndo& undo);

} // namespace drvsetup
