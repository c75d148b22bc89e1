// touchpanel: the operator terminal on this machine's serial ports, the
// POINT file and the console. It takes no arguments and reads no
// configuration; the ports come from TOUCHPANEL_COM1 and TOUCHPANEL_COM2.
// The environment is read here, once, into the settings (settings.hpp) that
// the devices, the logic and the dry run receive.
// `--help` and `--version`, each as the only argument, print their text and
// exit without touching a port, POINT or the console; `--check` alone checks
// the set-up without starting (setup_check.hpp); any other arguments are
// ignored, with a warning on standard error.

#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/linux/devices.hpp"
#include "touchpanel/channels/linux/diagnostics.hpp"
#include "touchpanel/channels/linux/journal.hpp"
#include "touchpanel/channels/linux/stack.hpp"
#include "touchpanel/channels/linux/trace_file.hpp"
#include "touchpanel/channels/settings.hpp"
#include "touchpanel/check/setup_check.hpp"
#include "touchpanel/stop_wait.hpp"
#include "touchpanel/terminal.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#ifndef TP_VERSION
#error "TP_VERSION must be defined by the build"
#endif
#ifndef TP_SCREEN_DIR
#error "TP_SCREEN_DIR must be defined by the build"
#endif

namespace {

constexpr std::string_view help_text =
    "usage: touchpanel | --check | --help | --version\n"
    "The operator terminal between a host on serial port 1 and an operator at an\n"
    "80x25 text screen with a touch panel. It takes no other arguments.\n"
    "Environment:\n"
    "  TOUCHPANEL_COM1       serial port 1, the host port (default /dev/ttyS0)\n"
    "  TOUCHPANEL_COM2       serial port 2, the auxiliary port (default /dev/ttyS1)\n"
    "  COMSPEC               the interpreter that runs POP (default /bin/sh)\n"
    "  PATH                  where the interpreter finds POP\n"
    "  POP_SCREENS           the directory of the screen files, read by pop\n"
    "  TOUCHPANEL_STOP_WAIT  after a stop, wait for a key at most SECONDS (1-86400)\n"
    "  TOUCHPANEL_TRACE      append a trace of the conversation to this file\n"
    "POINT in the working directory is the touch panel: a FIFO, a character\n"
    "device or a file. Diagnostics go to standard error unless it is the console.\n"
    "--check: check the ports, POINT, the interpreter, POP, the screens, the\n"
    "console and the trace as the terminal would find them, without starting it;\n"
    "a table of what holds, exit 0 when everything does, 1 otherwise.\n"
    "Exit status: 0 after every stop; 1 when the terminal cannot set itself up.\n";

// Anything but `--help` or `--version` alone is no option of the terminal.
void warn_about_arguments(tp::DiagnosticSink& diagnostics, int argc, char** argv) {
    if (argc <= 1) {
        return;
    }
    std::string text = "arguments ignored (the terminal takes none):";
    for (int i = 1; i < argc; ++i) {
        text += ' ';
        text += argv[i];
    }
    diagnostics.diagnostic(tp::Priority::warning, text);
}

// Standard output takes `text` whole; false when it did not.
bool print(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        return print(stdout, help_text) ? 0 : 1;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        return print(stdout, "touchpanel " TP_VERSION "\n") ? 0 : 1;
    }
    const tp::Settings settings =
        tp::read_settings([](const char* name) { return std::getenv(name); });
    const tp::StopWait stop_wait = tp::parse_stop_wait(settings.stop_wait);
    if (argc == 2 && std::string_view(argv[1]) == "--check") {
        const tp::CheckTable table = tp::check_setup(tp::SetupCheckInput{
            .screens = tp::shown_screens(),
            .installed_screens = TP_SCREEN_DIR,
            .screen_fd = 1,
            .settings = settings,
            .stop_wait = stop_wait.limit,
            .stop_wait_warning = stop_wait.warning,
        });
        const bool printed = print(stdout, table.render());
        return printed && table.all_hold() ? 0 : 1;
    }
    tp::LinuxDiagnostics standard_error;
    // Under systemd the lines go to the journal with their fields.
    tp::LinuxJournal journal(standard_error);
    tp::DiagnosticSink& diagnostics =
        standard_error.to_journal() ? static_cast<tp::DiagnosticSink&>(journal) : standard_error;
    const tp::ServiceNotifier notifier;
    warn_about_arguments(diagnostics, argc, argv);
    try {
        tp::LinuxDevicesOptions options;
        if (standard_error.enabled()) {
            options.diagnostics = &diagnostics;
        }
        options.notifier = &notifier;
        options.settings = settings;
        if (!stop_wait.warning.empty()) {
            diagnostics.diagnostic(tp::Priority::warning, stop_wait.warning);
        }
        tp::LinuxDevices devices(options);
        devices.report_start(TP_VERSION);
        tp::ChannelLayer channels(devices.devices());
        std::optional<tp::LinuxTraceFile> trace;
        if (!settings.trace.empty()) {
            trace.emplace(settings.trace, TP_VERSION, diagnostics);
            if (trace->is_open()) {
                channels.start_trace(*trace);
            }
        }
        tp::Terminal terminal(channels);
        terminal.limit_nesting(tp::fit_stack_for_nesting(tp::Terminal::nesting_limit));
        terminal.limit_stop_wait(stop_wait.limit);
        return terminal.run();
    } catch (const std::exception& error) {
        // The terminal's own faults end in its error report; this is for a
        // platform that cannot be set up at all (or a failure outside the
        // terminal's faults). Caught here so that the devices' destructors
        // have put the keyboard and the ports back first.
        // Never blocking: a standard error that takes nothing loses it.
        standard_error.report_failure(error.what());
        return 1;
    }
}
