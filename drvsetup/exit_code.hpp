#pragma once
// The installer's exit codes: its only report to whoever ran it.
//
// 1 and 2 mean installed (boot drive C and A); every other code names the
// step that failed. Code 11 is never used. `installed_c` doubles as "no
// failure so far" while the installation runs, and turns into `installed_a`
// at the end when the boot drive is A.

namespace drvsetup {

enum class ExitCode : int {
    installed_c = 1,
    installed_a = 2,
    no_memory = 3,
    too_few_arguments = 4,
    messages_unopenable = 5,
    messages_unreadable = 6,
    driver_unopenable = 7,
    driver_length = 8,
    driver_read_short = 9,
    config_unopenable = 10,
    config_unwritable = 12,
    target_read_only = 13,
    target_unopenable = 14,
    target_unwritable = 15,
    free_space_unknown = 16,
    free_space_short = 17,
};

constexpr int exit_status(ExitCode code) {
    return static_cast<int>(code);
}

} // namespace drvsetup
