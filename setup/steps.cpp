/*
 * Runs commissioning steps as functions that take Options and return an exit status. No step keeps
 * state for the next: listing, listening and writing each scan the adapters afresh. A choice made
 * while listening travels only as stable names put into options.host and options.aux, which the
 * write step looks up again in its own scan. Calibrating, enabling units and checking are left to
 * child programs started through run_program, and any exit status of theirs other than 0 becomes
 * 1.
 */
#include "setup/steps.hpp"

#include "setup/adapters.hpp"
#include "setup/console_screen.hpp"
#include "setup/culprits.hpp"
#include "setup/listen.hpp"
#include "setup/run_program.hpp"
#include "setup/settings_file.hpp"
#include "setup/touch_reports.hpp"
#include "touchpanel/keypad_cells.hpp"

#include <poll.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <optional>

extern char** environ;

#ifndef TP_BIN_DIR
#error "TP_BIN_DIR must be defined by the build"
#endif

namespace setup {

// An empty `given` means the option was not used; the result is then TP_BIN_DIR, a slash and the
// name. No test is made here that the program exists.
std::string program_or_installed(const std::string& given, const char* name) {
    return given.empty() ? std::string(TP_BIN_DIR) + "/" + name : given;
}

namespace {

// Ends the line without a flush, so listen_step, calibrate_step and check_step flush std::cout
// themselves before they wait or start a program.
void say(const std::string& line) {
    std::cout << screen_text(line, 4096) << '\n';
}

std::vector<Adapter> adapters_of(const Options& options) {
    return find_adapters(Roots{options.sysfs, options.dev});
}

// `number` counts from 1 and is what the operator may give back as an adapter's name. An adapter
// without a USB id is taken for a built-in port. Empty parts leave no gap: vendor "A", product
// "B", id "1:2" and no serial give "A B (USB 1:2)".
void describe(const Adapter& adapter, std::size_t number) {
    std::string line = std::to_string(number) + "  " + adapter.node;
    line += "  " + (adapter.driver.empty() ? std::string("(no driver)") : adapter.driver);
    if (!adapter.usb_id.empty()) {
        line += "  " + adapter.vendor + (adapter.vendor.empty() ? "" : " ") + adapter.product +
                " (USB " + adapter.usb_id +
                (adapter.serial.empty() ? "" : ", serial " + adapter.serial) + ")";
    } else {
        line += "  (a port of the machine itself)";
    }
    say(line);
    for (const std::string& link : adapter.by_id) {
        say("   stable name: " + link);
    }
    for (const std::string& link : adapter.by_path) {
        say("   by position: " + link);
    }
    if (adapter.console) {
        say("   the machine's own console: never used by the terminal or this tool");
    }
    for (const tp::DeviceHolder& holder : adapter.holders) {
        say("   open in " + tp::describe_holder(holder) + ": " + advice_for(holder, adapter.name));
    }
}

// Returns null both for an unknown name and for the console, with the reason already on standard
// error, so a caller only has to test the pointer. The result points into `adapters`, which must
// outlive it.
const Adapter* named_or_complain(const std::vector<Adapter>& adapters, const std::string& name,
                                 const char* role) {
    const Adapter* adapter = find_named(adapters, name);
    if (adapter == nullptr) {
        std::cerr << "touchpanel-setup: " << screen_text(name, 4096) << " (" << role
                  << ") is no adapter of touchpanel-setup list\n";
    } else if (adapter->console) {
        std::cerr << "touchpanel-setup: " << adapter->node << " (" << role
                  << ") is the machine's own console\n";
        return nullptr;
    }
    return adapter;
}

// The listen screen's rows: the adapters from row 3, the buttons on row 24.
constexpr std::size_t first_adapter_row = 3;
// Screen rows count from 1 and the vector that choose draws from 0, so row 3 is rows[2] and row 24
// is rows[23].
constexpr int button_row = 24;

// A touch on the listen screen as the key it stands for: an adapter's row
// is its number, the buttons of row 24 are H, A and Enter.
std::optional<char> touch_as_key(tp::Cell cell, std::size_t adapters) {
    // A negative row turns into a huge number here and so fails the range test below. At most nine
    // adapters can be touched, as each must map to one digit: with three adapters, rows 3, 4 and 5
    // give '1', '2' and '3', and row 6 gives nothing.
    const auto row = static_cast<std::size_t>(cell.row);
    if (row >= first_adapter_row && row < first_adapter_row + std::min<std::size_t>(adapters, 9)) {
        return static_cast<char>('1' + (row - first_adapter_row));
    }
    if (cell.row != button_row) {
        return std::nullopt;
    }
    // Columns up to 26 are H, 27 to 52 are A, and the whole rest of the row is Enter. These limits
    // follow the padding of the button text in choose.
    return cell.column <= 26 ? 'h' : cell.column <= 52 ? 'a' : '\r';
}

// The interactive listen: H or A, then the adapter's number, typed or
// touched (touch reports from --point, when given).
void choose(Listener& listener, Options& options) {
    ConsoleScreen screen(STDIN_FILENO, STDOUT_FILENO);
    std::optional<TouchReports> touches;
    if (!options.point.empty()) {
        touches.emplace(options.point);
    }
    // 0 means not chosen; otherwise these are adapter numbers counted from 1, so the port is at
    // index host - 1.
    std::size_t host = 0;
    std::size_t aux = 0;
    char role = 'h';
    for (;;) {
        std::vector<std::string> rows{"touchpanel-setup: listening on the serial adapters "
                                      "(nothing is sent)",
                                      ""};
        for (const std::string& line : listen_lines(listener, host, aux)) {
            rows.push_back(line);
        }
        // Pads or cuts the listing to 22 rows, which puts the prompt on row 23 and the buttons on
        // row 24, whatever the number of adapters. Without it touch_as_key would look for the
        // buttons on the wrong row.
        rows.resize(button_row - 2);
        rows.push_back(std::string("Choosing the ") +
                       (role == 'h' ? "HOST's adapter" : "AUXILIARY device's adapter") +
                       ": type its number or touch its row.");
        // The spaces place the three buttons at columns 1, 27 and 53; a change of wording or
        // padding must be matched in touch_as_key.
        rows.push_back("[ H: the host's ]         [ A: the auxiliary's ]    [ Enter: done ]  "
                       "Q: leave");
        screen.draw(rows);
        // Becomes -1 when no reports were asked for, the open failed or the writer has gone. The
        // choice then goes on with the keyboard alone.
        const int touch_fd = touches && touches->open() ? touches->fd() : -1;
        listener.take(200, touch_fd >= 0 ? std::vector<int>{screen.keyboard_fd(), touch_fd}
                                         : std::vector<int>{screen.keyboard_fd()});
        std::vector<char> keys;
        if (const auto key = screen.key(0)) {
            keys.push_back(*key);
        }
        if (touch_fd >= 0) {
            // A poll without waiting, just to get the revents that TouchReports::take expects.
            // They start at 0, so if poll fails, take reads nothing.
            pollfd ready{touch_fd, POLLIN, 0};
            ::poll(&ready, 1, 0);
            for (const std::string& line : touches->take(ready.revents)) {
                if (const auto cell = tp::report_cell(line)) {
                    if (const auto key = touch_as_key(*cell, listener.ports().size())) {
                        keys.push_back(*key);
                    }
                }
            }
        }
        for (const char key : keys) {
            if (key == 'h' || key == 'H' || key == 'a' || key == 'A') {
                // Setting bit 0x20 makes an ASCII letter lower case: 'H' (0x48) becomes 'h'
                // (0x68). The tests of role elsewhere know only the small letters.
                role = static_cast<char>(key | 0x20);
            } else if (key >= '1' && key <= '9' &&
                       static_cast<std::size_t>(key - '0') <= listener.ports().size() &&
                       listener.ports()[static_cast<std::size_t>(key - '1')].problem.empty()) {
                (role == 'h' ? host : aux) = static_cast<std::size_t>(key - '0');
                // The role changes over after each number, so typing 1 and then 2 gives host 1 and
                // auxiliary 2 without H or A. A number beyond the list, or of a port with a
                // problem, matches no branch and is ignored. The same number may be given to both
                // roles here; write_step refuses such a pair.
                role = role == 'h' ? 'a' : 'h';
            } else if (key == '\r' || key == '\n' || key == 'q' || key == 'Q') {
                if (key == 'q' || key == 'Q') {
                    // Leaving with Q drops the choices made here, so options.host and options.aux
                    // keep the values they came with.
                    host = aux = 0;
                }
                if (host != 0) {
                    // The stable name is stored and not the number, since a number is only a
                    // position in one scan and write_step makes another.
                    options.host = listener.ports()[host - 1].adapter->stable_name();
                }
                if (aux != 0) {
                    options.aux = listener.ports()[aux - 1].adapter->stable_name();
                }
                return;
            }
        }
    }
}

} // namespace

int list_step(const Options& options) {
    const std::vector<Adapter> adapters = adapters_of(options);
    if (adapters.empty()) {
        say("No serial adapter found (in " + options.sysfs +
            "/class/tty): plug the USB serial adapters in and list again.");
        return 1;
    }
    say("Serial adapters:");
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        describe(adapters[i], i + 1);
    }
    return 0;
}

// The keys are offered only without --seconds and with both standard input and output on a
// terminal; otherwise the listen is timed, 10 seconds by default. Either way the last state of the
// ports is printed as text at the end.
int listen_step(Options& options) {
    const std::vector<Adapter> adapters = adapters_of(options);
    if (adapters.empty()) {
        say("No serial adapter to listen on.");
        return 1;
    }
    Listener listener(adapters);
    if (!options.seconds && ::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0) {
        choose(listener, options);
    } else {
        const int seconds = options.seconds.value_or(10);
        say("Listening for " + std::to_string(seconds) +
            " seconds at 9600 bit/s 8N1 (nothing is sent)...");
        std::cout << std::flush;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // One reading of the clock serves both the test and the time left, so the wait passed to
        // take is never negative. When take returns early the loop calls it again with the
        // remainder: back after 3 of 10 seconds, it gets about 7000 ms.
        for (auto now = std::chrono::steady_clock::now(); now < end;
             now = std::chrono::steady_clock::now()) {
            listener.take(static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count()));
        }
    }
    for (const std::string& line : listen_lines(listener, 0, 0)) {
        say(line);
    }
    if (!options.host.empty()) {
        say("host: " + options.host);
    }
    if (!options.aux.empty()) {
        say("auxiliary: " + options.aux);
    }
    return 0;
}

int calibrate_step(const Options& options) {
    std::vector<std::string> argv{program_or_installed(options.pointd, "pointd"), "--calibrate",
                                  "--calibration", options.calibration_file};
    if (!options.device.empty()) {
        argv.insert(argv.end(), {"--device", options.device});
    }
    // The child writes to the same output, so text still buffered here would otherwise appear
    // after the child's own.
    std::cout << std::flush;
    return run_program(ProgramRun{argv, {}, {}, {}}) == 0 ? 0 : 1;
}

// Missing answers return 2 before any scan. The settings are written before the units are enabled,
// so a failure of systemctl returns 1 with the new settings file already in place.
int write_step(const Options& options) {
    if (options.host.empty() || options.aux.empty()) {
        std::cerr << "touchpanel-setup: write needs the two adapters: --host ADAPTER --aux "
                     "ADAPTER (numbers or names of touchpanel-setup list)\n";
        return 2;
    }
    if (options.enable && options.console.empty()) {
        std::cerr << "touchpanel-setup: write needs the console the terminal runs on: "
                     "--console ttyN (or --no-enable)\n";
        return 2;
    }
    const std::vector<Adapter> adapters = adapters_of(options);
    // Both names are looked up before either result is tested, so two wrong names are reported in
    // one run.
    const Adapter* host = named_or_complain(adapters, options.host, "host");
    const Adapter* aux = named_or_complain(adapters, options.aux, "auxiliary");
    if (host == nullptr || aux == nullptr) {
        return 1;
    }
    // Compares the adapters found and not the names given, so a number and a stable name that lead
    // to the same adapter are caught too.
    if (host == aux) {
        std::cerr << "touchpanel-setup: the host and the auxiliary device need two adapters\n";
        return 1;
    }
    Settings settings{{"TOUCHPANEL_COM1", host->stable_name()},
                      {"TOUCHPANEL_COM2", aux->stable_name()}};
    // Tests whether the option was given, not whether it has text: an empty value given on purpose
    // is still passed on to be written.
    if (options.pointd_options) {
        settings.emplace_back("POINTD_OPTIONS", *options.pointd_options);
    }
    try {
        write_settings_file(options.settings_file, settings);
    } catch (const SettingsError& error) {
        std::cerr << "touchpanel-setup: " << screen_text(error.what(), 4096) << '\n';
        return 1;
    }
    for (const auto& [name, value] : settings) {
        say("wrote " + name + "=" + value + " to " + options.settings_file);
    }
    if (!options.enable) {
        return 0;
    }
    const std::string terminal_unit = "touchpanel@" + options.console + ".service";
    const int status = run_program(
        ProgramRun{{options.systemctl, "enable", "pointd.service", terminal_unit}, {}, {}, {}});
    if (status != 0) {
        std::cerr << "touchpanel-setup: systemctl enable pointd.service " << terminal_unit
                  << " failed (exit " << status << ")\n";
        return 1;
    }
    say("enabled pointd.service and " + terminal_unit +
        ": they start at the next boot, or now with systemctl start " + terminal_unit);
    return 0;
}

int check_step(const Options& options) {
    const std::optional<std::string> read = read_settings_text(options.settings_file);
    const std::string text = read.value_or("");
    if (!read) {
        std::cerr << "touchpanel-setup: " << screen_text(options.settings_file, 4096)
                  << " cannot be read: the check uses the terminal's defaults\n";
    }
    const std::string program = program_or_installed(options.touchpanel, "touchpanel");
    // Keyed by name so that a later source replaces an earlier one: first the tool's own
    // environment, then the unit's PATH, then the settings file. The order of these three blocks
    // is therefore the order of precedence.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view each(*entry);
        // Splits at the first '=' only: "A=b=c" gives the name A and the value "b=c". An entry
        // without '=' becomes a name with an empty value.
        const auto equals = each.find('=');
        environment[std::string(each.substr(0, equals))] =
            equals == std::string_view::npos ? "" : std::string(each.substr(equals + 1));
    }
    // As the unit gives them: its PATH (the programs' directory first), then
    // the settings file.
    environment["PATH"] = program.substr(0, program.rfind('/')) + ":/usr/bin:/bin";
    for (const auto& [name, value] : read_settings(text)) {
        environment[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    std::cout << std::flush;
    return run_program(ProgramRun{{program, "--check"}, options.directory, entries, {}}) == 0 ? 0
                                                                                              : 1;
}

} // namespace setup
