#pragma once
// Appends the "device=" line to "config.sys" in the boot drive's root, in two
// halves around the driver copy, so that the line never stands in the file
// before its driver stands beside it.
//
// `open_config_sys` is the step that the flow counts as updating
// "config.sys": it finds and opens the file, or makes a new one under a name
// of its own when there is none, and takes room on the drive for the line, so
// that the free-space check sees the drive as the written line leaves it.
// `write_device_line`, once the driver is in place, writes the line into that
// room and puts a new file in place as "config.sys". Until then the file is
// unchanged; `drop_config_change` gives the room back and removes a new file.
//
// The line goes at the very end with a CR LF line end: it is appended
// (O_APPEND); a trailing byte 26 (the end-of-file mark) is written over in
// the same one write, so that the file is never without both; a last line
// without a line end is continued by the device line. An existing line for
// the same driver is not looked for.
//
// A write that fails takes back exactly the bytes it wrote, and nothing that
// others added to the file meanwhile; a file the installer made is removed.
//
// Once the line is written and flushed, "config.sys" must still be the file
// written: another program that put a file of its own in its place meanwhile
// (an editor saving by rename) has the line lost with the file it replaced.
// Then the line is taken back from the file written, the new "config.sys" is
// left as it is, and the line counts as not written (`replaced` is set).
//
// Results: `installed_c` (done), `config_unopenable` (the drive does not
// exist; the file is read-only, a directory, a symbolic link, a file with
// more than one name (a hard link: it may be a file outside the root too) or
// anything but a regular file; it cannot be opened or made),
// `config_unwritable` (no room for the line, or writing, flushing, closing or
// putting in place failed, or the file was replaced meanwhile).

#include "drvsetup/exit_code.hpp"
#include "drvsetup/file_system.hpp"

#include <cstdint>
#include <string>

namespace drvsetup {

inline constexpr const char* config_sys_name = "config.sys";

struct ConfigChange {
    File file;
    FileStatus opened;          // the file as it was opened
    std::string name;           // "config.sys" as spelled in the root
    std::string new_name;       // when there was none: the new file, until it is put in place
    std::string text;           // the device line and its line end
    std::uint64_t end = 0;      // where the line goes: the length, less an end mark
    bool over_end_mark = false; // the file's last byte is 26, and the line goes over it
    bool room_taken = false;    // room on the drive is held for the line behind the end
    bool replaced = false;      // "config.sys" named another file once the line was written
};

ExitCode open_config_sys(FileSystem& fs, int root, const std::string& device_line,
                         ConfigChange& change);

ExitCode write_device_line(FileSystem& fs, int root, ConfigChange& change);

// Nothing was written: the room goes back, a new file is removed. Best
// effort, as it follows a failure already reported.
void drop_config_change(FileSystem& fs, int root, ConfigChange& change);

} // namespace drvsetup
