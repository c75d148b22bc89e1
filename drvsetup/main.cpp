// drvsetup MESSAGE-FILE DRIVER-FILE: installs the touch-panel driver into the
// boot drive's root and its "device=" line into "config.sys" there. Drive
// roots come from DRVSETUP_DRIVE_A and DRVSETUP_DRIVE_C, the boot drive from
// COMSPEC, how long another installer's hold on the root is waited for from
// DRVSETUP_LOCK_WAIT (seconds). Shows only the message file's texts; the outcome is the exit code.
// `--help` and `--version`, each as the only argument, print their text and
// exit 0 before anything else, touching no drive.

#include "drvsetup/installer.hpp"
#include "drvsetup/names.hpp"
#include "drvsetup/posix_file_system.hpp"
#include "drvsetup/terminal_screen.hpp"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#ifndef TP_VERSION
#error "TP_VERSION must be defined by the build"
#endif

namespace {

constexpr std::string_view help_text =
    "usage: drvsetup MESSAGE-FILE DRIVER-FILE | --help | --version\n"
    "Copies DRIVER-FILE into the root of the boot drive and appends the line\n"
    "device=NAME to config.sys there, after checking the drive's free space.\n"
    "It shows only the texts of MESSAGE-FILE and waits for Enter between them;\n"
    "on standard error it says why it waits for a drive or leaves it alone.\n"
    "Environment:\n"
    "  COMSPEC             its first letter chooses the boot drive (A, else C)\n"
    "  DRVSETUP_DRIVE_A    the directory that is the root of drive A\n"
    "  DRVSETUP_DRIVE_C    the directory that is the root of drive C\n"
    "  DRVSETUP_LOCK_WAIT  seconds to wait for another installer at work on the\n"
    "                      boot drive (0 to 3600, default 30)\n"
    "Exit status: 1 installed on drive C, 2 installed on drive A, 3 to 17 the\n"
    "step that failed (see drvsetup(8)).\n";

// 0 after printing the text `--help` or `--version` asks for (every other
// code is an outcome of the installation, so a lost text is 0 as well);
// nullopt for any other command line, which is the installer's.
std::optional<int> answer_option(int argc, char** argv) {
    if (argc != 2) {
        return std::nullopt;
    }
    const std::string_view arg = argv[1];
    if (arg == "--help") {
        std::cout << help_text << std::flush;
    } else if (arg == "--version") {
        std::cout << "drvsetup " TP_VERSION "\n" << std::flush;
    } else {
        return std::nullopt;
    }
    return 0;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    if (const auto answered = answer_option(argc, argv)) {
        return *answered;
    }
    // A closed output must not end the installation half way.
    std::signal(SIGPIPE, SIG_IGN);

    drvsetup::InstallerInput input;
    for (int i = 1; i < argc; ++i) {
        input.arguments.emplace_back(argv[i]);
    }
    input.comspec = environment("COMSPEC");
    input.drive_a_root = environment("DRVSETUP_DRIVE_A");
    input.drive_c_root = environment("DRVSETUP_DRIVE_C");
    input.lock_wait = drvsetup::lock_wait(environment("DRVSETUP_LOCK_WAIT"));

    drvsetup::PosixFileSystem fs;
    drvsetup::TerminalScreen screen(STDIN_FILENO, STDOUT_FILENO);
    return drvsetup::run_installer(input, fs, screen);
}
