// touchpanel-demo: the host, the auxiliary device and the touch panel around
// a running touchpanel, for the demo (tools/demo.sh starts it; see
// docs/demo.md).
//
//     touchpanel-demo --dir DIR [--rounds N] [--pace MS] [--patience MS] [--trace FILE]
//
// DIR must exist; the driver makes POINT, control and ports in it. --rounds
// plays the conversation N times (0, the default, for ever); --pace is how
// long each sight stays on the screen; --patience how long the host waits
// for the terminal before it gives up; --trace names the terminal's
// conversation trace (TOUCHPANEL_TRACE), from which the closing line tells
// how the terminal stopped. Exit status: 0, 1 when the script
// failed, 2 for a bad command line or a demo that could not be set up.

#include "tools/demo/demo_driver.hpp"

#include <charconv>
#include <exception>
#include <iostream>
#include <string_view>

namespace {

constexpr std::string_view usage =
    "usage: touchpanel-demo --dir DIR [--rounds N] [--pace MS] [--patience MS] [--trace FILE]\n";

bool parse_number(std::string_view text, unsigned& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parse_arguments(int argc, char** argv, tp::demo::DriverOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::string_view value = argv[++i];
        unsigned number = 0;
        if (name == "--dir") {
            options.directory = std::string(value);
        } else if (name == "--trace") {
            options.trace = std::string(value);
        } else if (name == "--rounds" && parse_number(value, number)) {
            options.rounds = number;
        } else if (name == "--pace" && parse_number(value, number)) {
            options.timing.pace = std::chrono::milliseconds(number);
        } else if (name == "--patience" && parse_number(value, number) && number > 0) {
            options.timing.patience = std::chrono::milliseconds(number);
        } else {
            return false;
        }
    }
    return !options.directory.empty();
}

} // namespace

int main(int argc, char** argv) {
    tp::demo::DriverOptions options;
    if (!parse_arguments(argc, argv, options)) {
        std::cerr << usage;
        return 2;
    }
    try {
        tp::demo::DemoDriver driver(options);
        return driver.run();
    } catch (const std::exception& error) {
        std::cerr << "touchpanel-demo: " << error.what() << '\n';
        return 2;
    }
}
