// drvsetup MESSAGE-FILE DRIVER-FILE: installs the touch-panel driver into the
// boot drive's root and its "device=" line into "config.sys" there. Drive
// roots come from DRVSETUP_DRIVE_A and DRVSETUP_DRIVE_C, the boot drive from
// COMSPEC. Shows only the message file's texts; the outcome is the exit code.

#include "installer.hpp"
#include "posix_file_system.hpp"
#include "terminal_screen.hpp"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // A closed output must not end the installation half way.
    std::signal(SIGPIPE, SIG_IGN);

    drvsetup::InstallerInput input;
    for (int i = 1; i < argc; ++i) {
        input.arguments.emplace_back(argv[i]);
    }
    input.comspec = environment("COMSPEC");
    input.drive_a_root = environment("DRVSETUP_DRIVE_A");
    input.drive_c_root = environment("DRVSETUP_DRIVE_C");

    drvsetup::PosixFileSystem fs;
    drvsetup::TerminalScreen screen(STDIN_FILENO, STDOUT_FILENO);
    return drvsetup::run_installer(input, fs, screen);
}
