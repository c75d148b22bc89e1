// pop, the pop-up utility: `pop NAME` draws the screen NAME on the terminal
// on standard output and returns, leaving the cursor where it was.
// `pop --check FILE|NAME...` checks screen files and prints its findings
// (check_command.hpp) on standard output: exit status 0 when every screen is
// clean, 1 when there is a finding, 2 without an argument, 3 when standard
// output could not be written.
//
// Exit status: 0 the screen was drawn from its file; 1 the screen has no
// readable file and its name was shown on row 25 instead; 2 a bad command
// line (no name, an unknown option, a name that is not a plain screen name),
// with a message on standard error and nothing drawn; 3 standard output could
// not be written. Drawing never writes to standard error: under the terminal
// it is the operator's screen too.

#include "pop/check_command.hpp"
#include "pop/screen_file.hpp"
#include "pop/screen_name.hpp"
#include "pop/screen_parser.hpp"
#include "pop/screen_renderer.hpp"
#include "tp/write_all.hpp"

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#ifndef TP_VERSION
#error "TP_VERSION must be defined by the build"
#endif
#ifndef TP_SCREEN_DIR
#error "TP_SCREEN_DIR must be defined by the build"
#endif

namespace {

enum ExitStatus { drawn = 0, name_shown = 1, usage_error = 2, output_failed = 3 };
enum CheckStatus { clean = 0, findings = 1 };

constexpr std::string_view usage_line =
    "usage: pop NAME | --check FILE|NAME... | --help | --version\n";

constexpr std::string_view help_text =
    "Draws the screen NAME on the terminal and leaves the cursor where it was.\n"
    "The screen is the file NAME.scr in $POP_SCREENS, else in ./screens, else in\n" TP_SCREEN_DIR
    ". Without a file, the name is shown on row 25.\n"
    "NAME is 1 to 64 letters, digits, '_' or '-'.\n"
    "Exit status: 0 drawn, 1 no screen file (name shown), 2 bad usage, 3 write error.\n"
    "\n"
    "--check FILE|NAME... reads each screen file as pop would and prints, per file\n"
    "and line, what pop would show as the replacement character, text past 25 x 80,\n"
    "drawing over the rows the terminal prints on, and for SCR1 and SCR3 each touch\n"
    "key whose box does not fill its zone or a key drawn where no zone is. A NAME is\n"
    "found as pop finds it. Exit status: 0 clean, 1 findings, 2 bad usage.\n";

int report_usage_error(std::string_view message) {
    std::string text = "pop: ";
    text += message;
    text += '\n';
    text += usage_line;
    tp::write_all(STDERR_FILENO, text);
    return usage_error;
}

int draw_screen(std::string_view name) {
    const auto dirs = pop::screen_search_dirs(std::getenv("POP_SCREENS"), TP_SCREEN_DIR);
    const pop::ScreenFile file = pop::load_screen_file(name, dirs);
    const bool loaded = file.status == pop::ScreenFileStatus::loaded;
    const pop::Screen screen = loaded ? pop::parse_screen(file.bytes) : pop::name_screen(name);
    if (!tp::write_all(STDOUT_FILENO, pop::render(screen))) {
        return output_failed;
    }
    return loaded ? drawn : name_shown;
}

int check_screens(int argc, char** argv) {
    if (argc < 3) {
        return report_usage_error("--check needs a screen file or name");
    }
    const std::vector<std::string_view> args(argv + 2, argv + argc);
    const auto dirs = pop::screen_search_dirs(std::getenv("POP_SCREENS"), TP_SCREEN_DIR);
    const pop::CheckReport report = pop::check_screen_files(args, dirs);
    if (!tp::write_all(STDOUT_FILENO, report.text)) {
        return output_failed;
    }
    return report.clean ? clean : findings;
}

} // namespace

int main(int argc, char** argv) {
    // A closed standard output is reported through the exit status.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        return report_usage_error("no screen name given");
    }
    const std::string_view arg = argv[1];
    if (arg == "--help" || arg == "-h") {
        return tp::write_all(STDOUT_FILENO, std::string(usage_line) + std::string(help_text))
                   ? drawn
                   : output_failed;
    }
    if (arg == "--version") {
        return tp::write_all(STDOUT_FILENO, "pop " TP_VERSION "\n") ? drawn : output_failed;
    }
    if (arg == "--check") {
        return check_screens(argc, argv);
    }
    if (argc > 2) {
        return report_usage_error("one screen name only");
    }
    if (arg.starts_with('-')) {
        return report_usage_error("unknown option " + pop::printable_screen_name(arg));
    }
    if (!pop::is_plain_screen_name(arg)) {
        return report_usage_error("not a screen name: " + pop::printable_screen_name(arg) +
                                  " (1 to 64 letters, digits, '_' or '-')");
    }
    return draw_screen(arg);
}
