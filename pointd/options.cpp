/*
 * Turns the command line into an Options value or throws a UsageError. Two tables pair each
 * option's names with a function that stores its effect; one table holds options that take a
 * value, the other plain flags. The parser walks through the words, lets the matching entry act,
 * and moves on by the number of words used. Rules that span several options are checked only after
 * the last word, so the order of the options does not matter to them.
 */
#include "pointd/options.hpp"

#include <array>
#include <string_view>

namespace pointd {
namespace {

// Records that an option was given where the final value cannot tell: "-o POINT" leaves the same
// output path as no -o at all, yet --test and --calibrate must refuse it.
struct Seen {
    bool output = false;
    bool adjustments = false;
};

using TakeValue = void (*)(Options&, Seen&, const std::string&);
using TakeFlag = void (*)(Options&, Seen&);

// An empty short name means that the option has none. The functions are plain pointers, so the
// lambdas in the tables must not capture anything.
struct ValueOption {
    std::string_view long_name;
    std::string_view short_name;
    TakeValue take;
};

struct FlagOption {
    std::string_view long_name;
    std::string_view short_name;
    TakeFlag take;
};

void set_action(Options& options, Action action) {
    // Action::run is the starting value and stands for no action chosen yet. Repeating an action
    // is accepted, so "--list --list" passes, while "--list --help" throws.
    if (options.action != Action::run && options.action != action) {
        throw UsageError("--calibrate, --test, --list, --help and --version exclude each other");
    }
    options.action = action;
}

// Each function overwrites the earlier value, so the last one wins: "-o A -o B" writes to B.
// Values are stored unchecked here; check_combination looks at them later.
const auto value_options = std::to_array<ValueOption>({
    {"--device", "-d", [](Options& o, Seen&, const std::string& v) { o.device_path = v; }},
    {"--name", "-n", [](Options& o, Seen&, const std::string& v) { o.device_name = v; }},
    {"--events", "", [](Options& o, Seen&, const std::string& v) { o.events_file = v; }},
    {"--output", "-o",
     [](Options& o, Seen& s, const std::string& v) {
         o.output = v;
         s.output = true;
     }},
    {"--calibration", "-c",
     [](Options& o, Seen&, const std::string& v) { o.calibration_file = v; }},
});

// The three axis flags also mark the adjustments as seen, which --calibrate refuses. The action
// flags go through set_action so that two different ones are noticed.
const auto flag_options = std::to_array<FlagOption>({
    {"--swap-xy", "", [](Options& o, Seen& s) { o.swap_xy = s.adjustments = true; }},
    {"--invert-x", "", [](Options& o, Seen& s) { o.invert_x = s.adjustments = true; }},
    {"--invert-y", "", [](Options& o, Seen& s) { o.invert_y = s.adjustments = true; }},
    {"--grab", "", [](Options& o, Seen&) { o.grab = true; }},
    {"--wait", "", [](Options& o, Seen&) { o.wait = true; }},
    {"--calibrate", "", [](Options& o, Seen&) { set_action(o, Action::calibrate); }},
    {"--test", "", [](Options& o, Seen&) { set_action(o, Action::test); }},
    {"--list", "", [](Options& o, Seen&) { set_action(o, Action::list); }},
    {"--help", "-h", [](Options& o, Seen&) { set_action(o, Action::help); }},
    {"--version", "", [](Options& o, Seen&) { set_action(o, Action::version); }},
});

// The test for an empty short name keeps an empty word from matching an option that has only a
// long name.
bool names(std::string_view word, std::string_view long_name, std::string_view short_name) {
    return word == long_name || (!short_name.empty() && word == short_name);
}

// Takes the option at `arguments[index]`; returns how many words it used.
std::size_t take_option(const std::vector<std::string>& arguments, std::size_t index,
                        Options& options, Seen& seen) {
    const std::string& word = arguments[index];
    const auto equals = word.find('=');
    // Only words with two dashes can carry a value after "=". "--output=POINT" is split into
    // "--output" and "POINT", but "-o=POINT" stays whole and ends as an unknown option.
    const bool inline_value = word.starts_with("--") && equals != std::string::npos;
    // A view into the caller's argument, valid while the argument list is unchanged; nothing is
    // copied unless a message needs it.
    const std::string_view name =
        inline_value ? std::string_view(word).substr(0, equals) : std::string_view(word);
    for (const ValueOption& option : value_options) {
        if (!names(name, option.long_name, option.short_name)) {
            continue;
        }
        if (inline_value) {
            // The value starts after the first "=", so later ones belong to it: "--name=a=b" gives
            // "a=b". Nothing after the sign gives an empty value.
            option.take(options, seen, word.substr(equals + 1));
            return 1;
        }
        if (index + 1 >= arguments.size()) {
            throw UsageError(std::string(name) + " needs a value");
        }
        // The next word is taken whatever it looks like. This lets "--events -" name the standard
        // input, but it also makes "--device --grab" use "--grab" as the path.
        option.take(options, seen, arguments[index + 1]);
        return 2;
    }
    for (const FlagOption& option : flag_options) {
        if (names(name, option.long_name, option.short_name)) {
            if (inline_value) {
                // A flag written with "=" is refused even when the part after the sign is empty.
                throw UsageError(std::string(name) + " takes no value");
            }
            option.take(options, seen);
            return 1;
        }
    }
    throw UsageError("unknown option '" + word + "'");
}

void check_combination(const Options& options, const Seen& seen) {
    // Counts the kinds of device choice that hold a non-empty value. Giving --device twice still
    // counts as one, while --device with --name counts as two and is refused.
    const int choices = int{!options.device_path.empty()} + int{!options.device_name.empty()} +
                        int{!options.events_file.empty()};
    if (choices > 1) {
        throw UsageError("choose the device once: --device, --name or --events");
    }
    if (options.grab && !options.events_file.empty()) {
        throw UsageError("--grab needs a real device, not --events");
    }
    // With --events the script is there from the start: nothing to wait for
    // (the unit always passes --wait, whatever POINTD_OPTIONS choose).
    if (options.wait && options.action != Action::run) {
        throw UsageError("--wait is for writing reports, not for --calibrate, --test or --list");
    }
    // Reached by "--output=" or an empty next word, since the default is not empty. It applies to
    // every action, even one that never opens the FIFO.
    if (options.output.empty()) {
        throw UsageError("--output needs a path");
    }
    if (options.action == Action::test && seen.output) {
        throw UsageError("--test shows the touches and writes no reports: drop --output");
    }
    // Looks at what was given, not at the values: "--calibrate -o POINT" is refused although POINT
    // is the default.
    if (options.action == Action::calibrate && (seen.output || seen.adjustments)) {
        throw UsageError("--calibrate measures the axes itself and writes no reports: "
                         "drop --output, --swap-xy, --invert-x and --invert-y");
    }
}

} // namespace

Options parse_options(const std::vector<std::string>& arguments) {
    Options options;
    Seen seen;
    for (std::size_t index = 0; index < arguments.size();) {
        // A lone "-" is refused as an option of its own; it can only be the value of the option
        // before it.
        if (!arguments[index].starts_with("-") || arguments[index] == "-") {
            throw UsageError("unexpected argument '" + arguments[index] + "'");
        }
        // Moves on by one word for a flag or an inline value and by two for a value in the next
        // word, so the loop always advances.
        index += take_option(arguments, index, options, seen);
    }
    check_combination(options, seen);
    // The default name is filled in for calibration only. For the other actions an empty name has
    // to stay empty, because it means that the device's own axis ranges are used.
    if (options.action == Action::calibrate && options.calibration_file.empty()) {
        options.calibration_file = default_calibration_file;
    }
    return options;
}

std::string usage_text() {
    return R"(Usage: pointd [OPTIONS]
Writes the touch reports of a Linux touchscreen to the FIFO that the
touchpanel terminal reads as its pointing device POINT.

Choosing the device (the first touchscreen found when none is given):
  -d, --device PATH        the event device, e.g. /dev/input/by-id/...-event-touch
  -n, --name NAME          the device with exactly this name (see --list)
      --events FILE        read a scripted device from FILE ('-': standard
                           input) instead of a touchscreen, for tests

Reports:
  -o, --output FIFO        the FIFO to write (made if missing; default POINT)
  -c, --calibration FILE   map touches with this calibration file instead of
                           the device's axis ranges
      --swap-xy            exchange the axes: device X gives rows, Y columns
      --invert-x           columns grow the other way
      --invert-y           rows grow the other way
      --grab               take the device for pointd alone
      --wait               while the device is not there (yet), report "0"
                           and wait for it instead of exiting (no effect
                           with --events)

Other actions:
      --calibrate          touch four marks on the screen and write the
                           calibration file (-c FILE, default pointd.cal)
      --test               show the touches over the 80x25 grid with the
                           keypad's zones, the report and the key of each,
                           until a key is typed (-c and the axis options apply)
      --list               list the input devices and what they are
  -h, --help               show this help
      --version            show pointd's version

A release is the line "0", a touch "T ccc rrr" (column 001-080, row 001-025),
each ended by CR LF. pointd stops cleanly on SIGTERM, SIGINT or SIGHUP.
Exit status: 0 stopped by a signal or action done, 1 failure, 2 usage error.
)";
}

} // namespace pointd
