/*
 * Turns the command line into an Options object, led by two tables: one of step words, one of
 * options that take a value, each with a function that stores it. parse_options() walks the words
 * once, trying the flags without a value first, then the value options, then the steps. Range and
 * name checks run as a value is stored, so a bad value ends the parsing with a UsageError.
 */
#include "setup/options.hpp"

#include <array>
#include <charconv>
#include <string_view>

#ifndef TP_SETTINGS_FILE
#error "TP_SETTINGS_FILE must be defined by the build"
#endif

namespace setup {

namespace {

struct StepName {
    std::string_view word;
    Step step;
};

// Only steps that can be named as a word stand here: help and version are set by their flags, and
// all is what remains when no step is named.
constexpr auto steps = std::to_array<StepName>({{"list", Step::list},
                                                {"listen", Step::listen},
                                                {"calibrate", Step::calibrate},
                                                {"verify", Step::verify},
                                                {"write", Step::write},
                                                {"check", Step::check}});

using Take = void (*)(Options&, const std::string&);

// The name includes its dashes and must match in full; take may throw a UsageError.
struct ValueOption {
    std::string_view name;
    Take take;
};

// The whole text has to be a number: "12x" stops before the end, and an empty or overflowing value
// gives an error code. For --seconds, "3600" is accepted and "3601" throws.
int whole_number(const std::string& name, const std::string& value, int low, int high) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number < low ||
        number > high) {
        throw UsageError(name + " takes a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not \"" + value + "\"");
    }
    return number;
}

// clang-format off
const auto value_options = std::to_array<ValueOption>({
    {"--sysfs", [](Options& o, const std::string& v) { o.sysfs = v; }},
    {"--dev", [](Options& o, const std::string& v) { o.dev = v; }},
    {"--seconds", [](Options& o, const std::string& v) { o.seconds = whole_number("--seconds", v, 1, 3600); }},
    {"--host", [](Options& o, const std::string& v) { o.host = v; }},
    {"--aux", [](Options& o, const std::string& v) { o.aux = v; }},
    {"--console", [](Options& o, const std::string& v) {
         if (!is_console_name(v)) {
             throw UsageError("--console takes a console name from tty1 to tty63, not \"" + v + "\"");
         }
         o.console = v;
     }},
    {"--settings", [](Options& o, const std::string& v) { o.settings_file = v; }},
    {"--pointd-options", [](Options& o, const std::string& v) { o.pointd_options = v; }},
    {"--systemctl", [](Options& o, const std::string& v) { o.systemctl = v; }},
    {"--directory", [](Options& o, const std::string& v) { o.directory = v; }},
    {"--user", [](Options& o, const std::string& v) { o.user = v; }},
    {"--touchpanel", [](Options& o, const std::string& v) { o.touchpanel = v; }},
    {"--pointd", [](Options& o, const std::string& v) { o.pointd = v; }},
    {"--device", [](Options& o, const std::string& v) { o.device = v; }},
    {"--calibration", [](Options& o, const std::string& v) { o.calibration_file = v; }},
    {"--point", [](Options& o, const std::string& v) { o.point = v; }},
    {"--touches", [](Options& o, const std::string& v) { o.touches = whole_number("--touches", v, 1, 1000); }},
});
// clang-format on

} // namespace

bool is_console_name(const std::string& name) {
    // The length is tested before name[3] is read. The zero test refuses "tty0" and also "tty01",
    // a second spelling of tty1.
    if (!name.starts_with("tty") || name.size() < 4 || name.size() > 5 || name[3] == '0') {
        return false;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(name.data() + 3, name.data() + name.size(), number);
    // "ttyS0" fails to parse, "tty5x" leaves a character over, "tty-1" parses as -1 and fails the
    // lower bound, and "tty64" fails the upper one.
    return error == std::errc() && end == name.data() + name.size() && number >= 1 && number <= 63;
}

Options parse_options(const std::vector<std::string>& arguments) {
    Options options;
    options.settings_file = TP_SETTINGS_FILE;
    bool step_seen = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Returns at once, so words after it are not looked at, while a bad word before it has
        // already thrown.
        if (word == "--help" || word == "-h" || word == "--version") {
            options.step = word == "--version" ? Step::version : Step::help;
            return options;
        }
        if (word == "--no-enable") {
            options.enable = false;
            continue;
        }
        // Split at the first '=' only: "--pointd-options=--a=b" gives the value "--a=b". Without
        // '=' the name is the whole word.
        const auto equals = word.find('=');
        const std::string name = word.substr(0, equals);
        bool taken = false;
        for (const ValueOption& option : value_options) {
            if (name != option.name) {
                continue;
            }
            // Only the form with a separate value can lack one; "--host=" passes an empty value.
            if (equals == std::string::npos && i + 1 >= arguments.size()) {
                throw UsageError(name + " needs a value");
            }
            // The ++i steps over the value so that the loop does not read it as a word. The value
            // is taken even if it starts with dashes, as option text for another program may.
            option.take(options,
                        equals == std::string::npos ? arguments[++i] : word.substr(equals + 1));
            taken = true;
            break;
        }
        if (taken) {
            continue;
        }
        bool is_step = false;
        for (const StepName& step : steps) {
            // A second step word does not match any more, so "list check" is refused at "check".
            if (word == step.word && !step_seen) {
                options.step = step.step;
                step_seen = is_step = true;
            }
        }
        if (!is_step) {
            throw UsageError("\"" + word + "\" is no step or option of touchpanel-setup");
        }
    }
    return options;
}

} // namespace setup
