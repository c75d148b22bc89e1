#pragma once
// The installation: one pass of numbered steps from the command line to the
// exit code.
//
//  1 at least two arguments           9 the names: base name, driver name,
//  2 read the message file              device line, required space
//  3 the boot drive from COMSPEC     10 second screen (boot drive A)
//  4 first screen, wait for Enter    11 open config.sys, room for the line
//  5 check the driver name, open it  12 check the free space
//  6 its length                      13 copy the driver, then write the
//  7 memory for the image               line; on any failure of 11 to 13,
//  8 read the image                     put the driver and config.sys back
//                                    14 last screen (boot drive A)
//                                    15 clear the screen, end
//
// A failing step from 1 to 9 ends the installation at once with its code
// (after step 4 the first screen stays shown). Steps 11 to 13 set the result
// instead; every later step of them runs only while it is still "installed",
// and the result passes through the last screens like success.
//
// Nothing on the drive changes before step 11. Step 11 opens the drive root
// once; every later step works in the directory so opened. From step 11 to
// the end of step 13 the installer holds the drive root against other
// installers, and the break key and terminating signals are held back. The
// device line is written last, so that even a kill at any moment leaves no
// line in "config.sys" without its driver beside it.
//
// A root held by another installer is waited for, with a report on the
// screen, for `lock_wait` at most; a root that stays held, or that cannot be
// opened to be held (it may be searched but not read), ends the installation
// as a "config.sys" that cannot be opened, with nothing changed and the
// reason reported after the last screen.

#include "drvsetup/file_system.hpp"
#include "drvsetup/names.hpp"
#include "drvsetup/screen.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace drvsetup {

struct InstallerInput {
    std::vector<std::string> arguments; // the command line after the program name
    std::optional<std::string> comspec;
    std::optional<std::string> drive_a_root;
    std::optional<std::string> drive_c_root;
    // How long another installer's hold on the drive root is waited for.
    std::chrono::milliseconds lock_wait = default_lock_wait;
};

// The exit code of the installation.
int run_installer(const InstallerInput& input, FileSystem& fs, Screen& screen);

} // namespace drvsetup
