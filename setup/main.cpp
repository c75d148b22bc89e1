// touchpanel-setup: commissioning a kiosk, step by step or all in turn.

#include "setup/options.hpp"
#include "setup/steps.hpp"

#include <unistd.h>

#include <iostream>
#include <string_view>

#ifndef TP_VERSION
#error "TP_VERSION must be defined by the build"
#endif
#ifndef TP_SETTINGS_FILE
#error "TP_SETTINGS_FILE must be defined by the build"
#endif

namespace {

// The pieces are joined into one literal at compile time, so TP_SETTINGS_FILE has to be a quoted
// string, not a bare path. main prints the text as it stands, so each line brings its own line
// end.
constexpr std::string_view help_text =
    "usage: touchpanel-setup [STEP] [OPTION...]\n"
    "Puts a kiosk into service: finds the host's serial adapter, calibrates and\n"
    "verifies the touch panel, writes the settings and enables the units. With no\n"
    "step, every step in turn, asking on the console.\n"
    "Steps:\n"
    "  list       the serial adapters, their names, drivers and who has them open\n"
    "  listen     the bytes arriving on each adapter, to find the host's\n"
    "  calibrate  pointd's calibration (its file's directory checked first)\n"
    "  verify     touch each key: the key given and how far from its centre\n"
    "  write      the ports into the settings file, then enable the units\n"
    "  check      touchpanel --check with the settings the unit gives\n"
    "Options:\n"
    "  --host ADAPTER, --aux ADAPTER  the adapters (number, name or by-id path)\n"
    "  --console ttyN        the console of touchpanel@ttyN.service\n"
    "  --seconds N           listen N seconds and print what came (no questions)\n"
    "  --settings FILE       the settings file (" TP_SETTINGS_FILE ")\n"
    "  --pointd-options TEXT POINTD_OPTIONS to write\n"
    "  --no-enable           write the settings only\n"
    "  --directory DIR       the terminal's working directory (/run/touchpanel)\n"
    "  --user NAME           check as this user (root's default: touchpanel)\n"
    "  --device PATH         calibrate: the touchscreen (as pointd --device)\n"
    "  --calibration FILE    calibrate: the file (/etc/touchpanel/pointd.cal)\n"
    "  --point PATH          verify, listen: the touch reports (the POINT FIFO)\n"
    "  --touches N           verify: end after N touches\n"
    "  --sysfs DIR, --dev DIR  read the adapters from these trees (/sys, /dev)\n"
    "  --systemctl, --touchpanel, --pointd PROGRAM  the programs run\n"
    "Exit status: 0 done, 1 a step that does not hold, 2 a bad command line or a\n"
    "question left without an answer.\n";

// Runs the whole commissioning in a fixed order and returns the first status that is not 0. The
// steps share one Options object by reference, so a value stored during one step, such as the
// console name, is there for the later ones.
int all_steps(setup::Options& options) {
    // Checked before the first step, so a run without a terminal ends with 2 before any step has
    // started.
    if (::isatty(STDIN_FILENO) == 0) {
        std::cerr << "touchpanel-setup: every step in turn asks on the console; a scripted "
                     "install names the steps (touchpanel-setup --help)\n";
        return 2;
    }
    using Step = int (*)(setup::Options&);
    // The lambdas capture nothing, which is what lets them convert to plain function pointers. The
    // array order is the order of execution.
    const Step steps[] = {
        [](setup::Options& o) { return setup::list_step(o); },
        [](setup::Options& o) { return setup::listen_step(o); },
        [](setup::Options& o) { return setup::calibrate_step(o); },
        [](setup::Options& o) { return setup::verify_step(o); },
        [](setup::Options& o) {
            // Asked only when --console gave no name, and only in the full run; the write step
            // named on the command line goes straight to write_step.
            if (o.console.empty()) {
                std::cout << "The console the terminal runs on [tty2]: " << std::flush;
                std::string answer;
                std::getline(std::cin, answer);
                o.console = answer.empty() ? "tty2" : answer;
                // A name from --console was checked while parsing, but a typed one was not. "tty7"
                // passes; "7" or "tty64" ends the run with 2 before write_step is called.
                if (!setup::is_console_name(o.console)) {
                    std::cerr << "touchpanel-setup: a console is tty1 to tty63\n";
                    return 2;
                }
            }
            return setup::write_step(o);
        },
        [](setup::Options& o) { return setup::check_step(o); },
    };
    for (const Step step : steps) {
        // A failing step keeps the later ones from running: if verify returns 1, neither write nor
        // check is called and the tool exits with 1.
        if (const int status = step(options); status != 0) {
            return status;
        }
    }
    return 0;
}

} // namespace

// Parses the command line, then runs either the one step named or all of them; the step's return
// value becomes the exit status.
int main(int argc, char** argv) {
    setup::Options options;
    try {
        options = setup::parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const setup::UsageError& error) {
        // A bad command line is reported on standard error with status 2, before any step has run.
        std::cerr << "touchpanel-setup: " << error.what() << "\n(touchpanel-setup --help)\n";
        return 2;
    }
    // The switch has no default, so a Step value without a case of its own would go on to
    // all_steps; a new step needs its case here. A single step does not pass the terminal check in
    // all_steps.
    switch (options.step) {
    case setup::Step::help:
        std::cout << help_text;
        return 0;
    case setup::Step::version:
        std::cout << "touchpanel-setup " TP_VERSION "\n";
        return 0;
    case setup::Step::list:
        return setup::list_step(options);
    case setup::Step::listen:
        return setup::listen_step(options);
    case setup::Step::calibrate:
        return setup::calibrate_step(options);
    case setup::Step::verify:
        return setup::verify_step(options);
    case setup::Step::write:
        return setup::write_step(options);
    case setup::Step::check:
        return setup::check_step(options);
    case setup::Step::all:
        break;
    }
    return all_steps(options);
}
