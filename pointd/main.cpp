// pointd: a Linux touchscreen as the terminal's pointing device POINT.
//
// Parses the command line, opens the device (or event script), the FIFO and
// the stop signals, and hands them to the report loop or the calibration.
// Exit status: 0 after a clean stop or a finished action, 1 on failure, 2 on
// a usage error.

#include "pointd/calibrate.hpp"
#include "pointd/calibration_file.hpp"
#include "pointd/device_finder.hpp"
#include "pointd/errors.hpp"
#include "pointd/file_io.hpp"
#include "pointd/options.hpp"
#include "pointd/report_loop.hpp"
#include "pointd/script_source.hpp"
#include "pointd/touch_view.hpp"
#include "tp/escaped_bytes.hpp"
#include "tp/service_notify.hpp"

#include <unistd.h>

#include <iostream>

#ifndef TP_VERSION
#error "TP_VERSION must be defined by the build"
#endif

namespace pointd {
namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr std::size_t max_calibration_file_size = 64 * 1024;

// The order of the tests decides nothing after parse_options, which refuses more than one device
// choice.
DeviceChoice device_choice(const Options& options) {
    if (!options.device_path.empty()) {
        return {DeviceChoice::By::path, options.device_path};
    }
    if (!options.device_name.empty()) {
        return {DeviceChoice::By::name, options.device_name};
    }
    return {DeviceChoice::By::automatic, ""};
}

// Gives an empty function for an event script, which tells the report loop that a lost source
// cannot be opened again. Otherwise the function looks the device up afresh at each call, so a
// device that returns under another path can be found by its name, and it repeats the grab, which
// belongs to the opened device.
SourceOpener device_opener(const Options& options) {
    if (!options.events_file.empty()) {
        return {};
    }
    // The choice and the grab flag are captured by value, so the function does not depend on the
    // options object.
    return
        [choice = device_choice(options), grab = options.grab]() -> std::unique_ptr<EventSource> {
            auto device = find_device(choice);
            if (grab) {
                device->grab();
            }
            return device;
        };
}

// The script case must come first: for a script the opener is empty, and calling it would throw.
std::unique_ptr<EventSource> open_source(const Options& options, const SourceOpener& opener) {
    if (!options.events_file.empty()) {
        return ScriptSource::open(options.events_file);
    }
    return opener();
}

MappingSettings mapping_settings(const Options& options) {
    MappingSettings settings;
    settings.adjustments = {options.swap_xy, options.invert_x, options.invert_y};
    if (!options.calibration_file.empty()) {
        try {
            settings.calibration = parse_calibration(
                read_text_file(options.calibration_file, max_calibration_file_size));
        } catch (const CalibrationFileError& error) {
            // The parser sees only the text, so the file's name is added here. Errors from reading
            // the file pass through unchanged, as they name it already.
            throw PointdError(tp::escaped(options.calibration_file) + ": " + error.what());
        }
    }
    return settings;
}

int run(const Options& options) {
    LoopSettings settings;
    // Read outside the try block below, so a bad calibration file ends the program even with
    // --wait.
    settings.mapping = mapping_settings(options);
    const SourceOpener opener = device_opener(options);
    std::unique_ptr<EventSource> source;
    std::string missing;
    try {
        source = open_source(options, opener);
    } catch (const PointdError& error) {
        // Without --wait a missing device ends the program here, before the FIFO is made.
        if (!options.wait) {
            throw;
        }
        missing = error.what();
    }
    FifoWriter fifo = FifoWriter::open(options.output);
    if (source) {
        std::cerr << "pointd: reading " << source->description() << ", "
                  << describe_capabilities(source->capabilities()) << "; writing touch reports to "
                  << tp::escaped(fifo.path()) << std::endl;
    } else {
        std::cerr << "pointd: " << missing << "; waiting for a touchscreen, reporting \"0\" to "
                  << tp::escaped(fifo.path()) << std::endl;
    }
    // Ready once POINT is written: with the first status of the loop.
    const tp::ServiceNotifier notifier;
    bool ready = false;
    // The callback refers to the notifier and the flag in this function, which both live until the
    // loop has returned. The first text goes out with the ready message, each later one as a plain
    // status.
    settings.on_status = [&](const std::string& text) {
        if (ready) {
            notifier.status(text);
        } else {
            notifier.ready(text);
            ready = true;
        }
    };
    StopSignals stop;
    // Hands over the source, which is null when the device is being waited for; the opener then
    // provides it later. An exception from the loop skips the stopping message and reaches main.
    const int status = run_report_loop(std::move(source), opener, settings, fifo, stop, std::cerr);
    notifier.stopping("stopped");
    return status;
}

int calibrate(const Options& options) {
    // Said before the device is looked for, so a wrong path is the first news.
    check_writable(options.calibration_file);
    // The opener serves only this one call: a device lost during calibration is not looked for
    // again here.
    auto source = open_source(options, device_opener(options));
    StopSignals stop;
    return run_calibration(*source, options.calibration_file, stop, std::cout, std::cerr);
}

int test_touches(const Options& options) {
    // The calibration file is read before the device is opened, so a fault in it is reported
    // first.
    const MappingSettings mapping = mapping_settings(options);
    auto source = open_source(options, device_opener(options));
    StopSignals stop;
    return run_touch_view(*source, mapping, stop, STDIN_FILENO, std::cout);
}

int dispatch(const Options& options) {
    switch (options.action) {
    case Action::help:
        std::cout << usage_text();
        return 0;
    case Action::version:
        std::cout << "pointd " << TP_VERSION << "\n";
        return 0;
    case Action::list:
        list_devices(std::cout);
        return 0;
    case Action::calibrate:
        return calibrate(options);
    case Action::test:
        return test_touches(options);
    case Action::run:
        // Leaves the switch for the call below, so that each path through the function returns a
        // value.
        break;
    }
    return run(options);
}

} // namespace
} // namespace pointd

int main(int argc, char** argv) {
    using namespace pointd;
    // Declared outside the try block because the second one uses it. Parsing has a block of its
    // own so that a usage error gives status 2 and the hint about --help, while failures in the
    // work itself give status 1.
    Options options;
    try {
        options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& error) {
        std::cerr << "pointd: " << error.what() << "\nTry 'pointd --help'.\n";
        return exit_usage;
    }
    try {
        return dispatch(options);
    } catch (const std::exception& error) {
        std::cerr << "pointd: " << error.what() << "\n";
        return exit_failure;
    }
}
