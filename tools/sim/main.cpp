// touchpanel-sim: the real touchpanel on pseudo-terminals of its own, with a
// scripted operator (and auxiliary device), for host application developers
// and their CI (docs/sim.md, touchpanel-sim(1)).
//
//     touchpanel-sim [--host-link PATH] [--aux-link PATH] [--interactive] [--show]
//                    [--strict] SCRIPT
//     touchpanel-sim --from-trace TRACE [--list-runs | --run N]
//
// Exit status: 0 when every step of the script held, 1 when one did not (the
// report goes to standard error), 2 on a bad script or command line or a sim
// that could not be set up.

#include "tools/sim/linked_pty.hpp"
#include "tools/sim/script.hpp"
#include "tools/sim/sim_runner.hpp"
#include "tools/sim/trace_script.hpp"

#include "tp/escaped_bytes.hpp"
#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <variant>

namespace {

namespace fs = std::filesystem;

// bad prints this after its message and --help prints it ahead of help_text, so an option added in
// parse has to be added to both texts.
constexpr std::string_view usage =
    "usage: touchpanel-sim [--host-link PATH] [--aux-link PATH] [--interactive]\n"
    "                      [--show] [--strict] SCRIPT\n"
    "       touchpanel-sim --from-trace TRACE [--list-runs | --run N]\n"
    "       touchpanel-sim --help | --version\n";

constexpr std::string_view help_text =
    "Runs the real touchpanel on pseudo-terminals of its own and plays the\n"
    "operator from SCRIPT; exit 0 when every step held, 1 when one did not,\n"
    "2 on bad input.\n"
    "\n"
    "Options:\n"
    "  --host-link PATH    a link at PATH to the terminal's host port\n"
    "  --aux-link PATH     the same for the auxiliary port\n"
    "  --show              mirror the terminal's screen into this window\n"
    "  --interactive       play the operator by hand too (keys 104589CAX, mouse)\n"
    "  --strict            a touch where its key is not drawn fails the step\n"
    "  --from-trace TRACE  print a script made from a run of a trace\n"
    "  --list-runs         with --from-trace: list the trace's runs\n"
    "  --run N             with --from-trace: convert run N (from 1), not the last\n"
    "  --help, --version\n"
    "\n"
    "Steps (one a line; texts in double quotes; # starts a comment):\n"
    "  expect-screen [ROW] TEXT   row ROW (1-25; any row without it) holds TEXT\n"
    "  expect-host TEXT           the terminal sends the line TEXT to the host\n"
    "  expect-from-host TEXT      the host sends the line TEXT (\"\\x04\": EOT)\n"
    "  expect-nothing-from-host   the host sends nothing for the time limit\n"
    "  expect-stop [CODE|break]   the terminal stops (with that code, on break)\n"
    "  expect-beep                a bell since the last one looked for\n"
    "  expect-drawn KEY           KEY's label is drawn inside its zone\n"
    "  touch KEY                  touch 1 0 4 5 8 9 C, A (OK), X (between keys)\n"
    "  touch-at COLUMN ROW        the touch report T ccc rrr\n"
    "  send-host TEXT             the host sends TEXT and CR\n"
    "  send-host-bytes TEXT       the host sends the bytes as they stand\n"
    "  send-aux TEXT              the auxiliary device sends TEXT and CR\n"
    "  hang-up-host, hang-up-aux  that port's other side closes\n"
    "  line-error host|aux        a byte with a framing error on that port\n"
    "  close-point                POINT's writer goes away\n"
    "  wait DURATION              pause (500ms, 2s)\n"
    "  break                      press Ctrl+C, the terminal's break key\n"
    "  time-limit DURATION        the time limit of the waiting steps after it\n"
    "A waiting step takes `within DURATION` at its end (else 10s).\n"
    "See touchpanel-sim(1) and docs/sim.md.\n";

// A script or trace is a regular file, read whole up to this bound, so that
// a wrong path (a device, a FIFO, a huge log) fails at once rather than
// hanging or taking all memory.
constexpr std::size_t longest_file = 64 * 1024 * 1024;

struct FileText {
    std::string text;
};
struct FileError {
    std::string why;
};

// Gives the whole file or the reason why it could not be read; the callers put the path in front
// of that reason.
std::variant<FileText, FileError> read_file(const std::string& path) {
    // Non-blocking, so that opening a FIFO cannot wait for its writer.
    const tp::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    // Both calls leave their reason in errno, so they share one exit; after a failed open, fstat
    // is not called and cannot overwrite it.
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        return FileError{std::strerror(errno)};
    }
    if (!S_ISREG(info.st_mode)) {
        return FileError{"not a regular file"};
    }
    if (static_cast<std::uintmax_t>(info.st_size) > longest_file) {
        return FileError{"larger than " + std::to_string(longest_file / (1024 * 1024)) + " MiB"};
    }
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t n =
            tp::retry_eintr([&] { return ::read(fd.get(), buffer.data(), buffer.size()); });
        if (n < 0) {
            return FileError{std::strerror(errno)};
        }
        if (n == 0) {
            return FileText{std::move(text)};
        }
        text.append(buffer.data(), static_cast<std::size_t>(n));
        // The size from fstat is out of date when the file grows during the reading, so the bound
        // is tested again after each block; text passes it by one buffer, 65536 bytes, at the
        // most.
        if (text.size() > longest_file) {
            return FileError{"larger than " + std::to_string(longest_file / (1024 * 1024)) +
                             " MiB"};
        }
    }
}

// Returns the exit status for a senseless command line, so that a caller can end with it at once.
// Trouble with a script or a trace is reported without the usage text.
int bad(const std::string& message) {
    std::cerr << "touchpanel-sim: " << message << "\n" << usage;
    return 2;
}

std::string shown(std::string_view argument) {
    return tp::escaped(argument);
}

// The directory of the running program itself, whatever the working directory or PATH is;
// run_script looks for touchpanel there. When the link cannot be read, the working directory is
// used.
std::string program_directory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// TP_SOURCE_SCREENS is given only when POP_SCREENS is unset or empty and TP_SCREEN_DIR is no
// directory. The error_code form of is_directory keeps a path that cannot be examined from
// throwing; it then counts as no directory.
std::string screens_directory() {
    const char* chosen = std::getenv("POP_SCREENS");
    std::error_code error;
    if ((chosen != nullptr && *chosen != '\0') || fs::is_directory(TP_SCREEN_DIR, error)) {
        return {}; // pop finds them itself
    }
    return fs::is_directory(TP_SOURCE_SCREENS, error) ? std::string(TP_SOURCE_SCREENS)
                                                      : std::string();
}

struct TraceRequest {
    std::string path;
    bool list_runs = false;
    int run = 0; // 0: the last
};

// Only the script or the list goes to standard output, so that it can be redirected into a file;
// messages go to standard error.
int from_trace(const TraceRequest& request) {
    const auto read = read_file(request.path);
    if (const auto* error = std::get_if<FileError>(&read)) {
        std::cerr << "touchpanel-sim: cannot read the trace " << shown(request.path) << ": "
                  << error->why << "\n";
        return 2;
    }
    const std::string& text = std::get<FileText>(read).text;
    if (request.list_runs) {
        const std::vector<tp::sim::TraceRun> runs = tp::sim::trace_runs(text);
        int number = 0;
        for (const tp::sim::TraceRun& run : runs) {
            std::cout << "run " << ++number << ": " << tp::escaped(run.start) << ", "
                      << run.lines.size() << " lines, " << tp::sim::run_ending(run) << "\n";
        }
        if (runs.empty()) {
            std::cerr << "touchpanel-sim: " << shown(request.path)
                      << " holds no run of the conversation trace\n";
            return 2;
        }
        // A full disk may show only when the buffer is written out. flush returns the stream,
        // which tests false after a failed write, so a list that was cut off ends with 2 and not
        // 0.
        return std::cout.flush() ? 0 : 2;
    }
    const tp::sim::TraceScript converted = tp::sim::script_from_trace(text, request.run);
    if (converted.runs == 0) {
        std::cerr << "touchpanel-sim: " << shown(request.path)
                  << " holds no run of the conversation trace\n";
        return 2;
    }
    // Reached only when the trace has runs, so an empty script means that the number asked for is
    // not among them, as with --run 5 on a trace of 3 runs.
    if (converted.script.empty()) {
        std::cerr << "touchpanel-sim: " << shown(request.path) << " holds " << converted.runs
                  << (converted.runs == 1 ? " run" : " runs") << ", no run " << request.run
                  << " (--list-runs lists them)\n";
        return 2;
    }
    std::cout << converted.script;
    return std::cout.flush() ? 0 : 2;
}

// from_chars stops at the first character that is no digit, so end has to be compared too: "12a"
// reads as 12 but ends at the a and is refused. "-3" reads whole and fails the test for 1 or more,
// and a number too large for int comes back as an error.
std::optional<int> run_number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1) {
        return std::nullopt;
    }
    return value;
}

struct CommandLine {
    tp::sim::SimOptions options;
    std::optional<std::string> script_path;
    std::optional<TraceRequest> trace;
    // These two are kept apart from trace, since they may come before --from-trace on the command
    // line; sim_main copies them into the request after conflicts has passed them.
    bool list_runs = false;
    std::optional<int> run;
    bool help = false;
    bool version = false;
    int count = 0; // arguments seen
};

// Reads the arguments; an error message when they make no sense alone.
std::optional<std::string> parse(int argc, char** argv, CommandLine& line) {
    tp::sim::SimOptions& options = line.options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // The value of an option is skipped by take and not counted, but the option itself is, so
        // --help beside anything else gives 2 or more and sim_main refuses it.
        ++line.count;
        // An option that takes a value, once: the next argument.
        std::optional<std::string> value;
        const auto take = [&](bool given) -> std::optional<std::string> {
            if (given) {
                return std::string(argument) + " is given twice";
            }
            if (i + 1 >= argc) {
                return std::string(argument) + " takes a value";
            }
            // Moves the loop's own index, so that the value is not read as an argument in the next
            // round. It is taken whatever it looks like, so a path may begin with a dash.
            value = argv[++i];
            return std::nullopt;
        };
        std::optional<std::string> error;
        if (argument == "--help") {
            line.help = true;
        } else if (argument == "--version") {
            line.version = true;
        } else if (argument == "--host-link") {
            error = take(options.host_link.has_value());
            options.host_link = value;
        } else if (argument == "--aux-link") {
            error = take(options.aux_link.has_value());
            options.aux_link = value;
        } else if (argument == "--from-trace") {
            if (!(error = take(line.trace.has_value()))) {
                line.trace = TraceRequest{*value};
            }
        } else if (argument == "--run") {
            // The order matters: run_number may look at value only after take has filled it. A
            // refused number leaves line.run empty and sets error.
            if (!(error = take(line.run.has_value())) && !(line.run = run_number(*value))) {
                error = "--run takes a run number (1 or more), not \"" + shown(*value) + "\"";
            }
        } else if (argument == "--list-runs") {
            line.list_runs = true;
        } else if (argument == "--interactive") {
            options.interactive = true;
        } else if (argument == "--show") {
            options.show = true;
        } else if (argument == "--strict") {
            options.strict = true;
        } else if (argument.starts_with("-") && argument != "-") {
            error = "unknown option " + shown(argument);
        } else if (line.script_path) {
            error = "one script only, not also " + shown(argument);
        } else {
            line.script_path = std::string(argument);
        }
        if (error) {
            return error;
        }
    }
    return std::nullopt;
}

// What the parsed arguments ask for does not go together.
std::optional<std::string> conflicts(const CommandLine& line) {
    const tp::sim::SimOptions& options = line.options;
    // Tested first, so that --run 2 alone is told that it needs --from-trace, and not that a
    // script is needed.
    if ((line.list_runs || line.run) && !line.trace) {
        return std::string(line.list_runs ? "--list-runs" : "--run") + " needs --from-trace";
    }
    if (line.trace) {
        if (line.list_runs && line.run) {
            return std::string("--list-runs and --run do not go together");
        }
        if (line.script_path || options.host_link || options.aux_link || options.interactive ||
            options.show || options.strict) {
            return std::string("--from-trace prints a script and runs none: it takes only "
                               "--list-runs or --run");
        }
        return std::nullopt;
    }
    if (!line.script_path) {
        return std::string("a script is needed");
    }
    if (options.host_link && options.aux_link && *options.host_link == *options.aux_link) {
        return std::string("the host link and the aux link need two paths");
    }
    // Both are needed: the operator's keys come in on one and the screen goes out on the other.
    if (options.interactive && (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0)) {
        return std::string("--interactive needs a terminal window");
    }
    return std::nullopt;
}

// Whatever can be refused without starting the terminal is tested first, in the order script,
// program, links, and ends with 2 before run_sim begins. The script path must be present, which
// conflicts has made sure of.
int run_script(CommandLine& line) {
    tp::sim::SimOptions& options = line.options;
    const std::string& script_path = *line.script_path;
    const auto read = read_file(script_path);
    if (const auto* error = std::get_if<FileError>(&read)) {
        std::cerr << "touchpanel-sim: cannot read the script " << shown(script_path) << ": "
                  << error->why << "\n";
        return 2;
    }
    auto parsed = tp::sim::parse_script(std::get<FileText>(read).text);
    if (const auto* error = std::get_if<tp::sim::ScriptError>(&parsed)) {
        std::cerr << "touchpanel-sim: " << shown(script_path) << ":" << error->line << ": "
                  << error->message << "\n";
        return 2;
    }
    options.steps = std::move(std::get<std::vector<tp::sim::Step>>(parsed));
    options.script_name = shown(script_path);
    options.bin_dir = program_directory();
    options.screens_dir = screens_directory();
    if (::access((options.bin_dir + "/touchpanel").c_str(), X_OK) != 0) {
        std::cerr << "touchpanel-sim: no touchpanel beside the sim in " << shown(options.bin_dir)
                  << "\n";
        return 2;
    }
    try {
        // Both paths are looked at before run_sim, so that a second path already in use is found
        // before the first link is made. An option that was not given is empty and skipped.
        for (const auto& link : {options.host_link, options.aux_link}) {
            if (link) {
                tp::sim::LinkedPty::check_free(*link);
            }
        }
        const int status = tp::sim::run_sim(options, std::cerr);
        // Only success is reported here, since run_sim was handed standard error for its own
        // report. Three steps read "all 3 steps held", a single one "the one step held".
        if (status == 0) {
            const std::size_t count = options.steps.size();
            std::cout << "touchpanel-sim: " << options.script_name << ": "
                      << (count == 1 ? std::string("the one step")
                                     : "all " + std::to_string(count) + " steps")
                      << " held\n";
        }
        return status;
    } catch (const std::exception& error) {
        // A failure to set up, such as a path that check_free refuses, ends with 2, so that 1
        // keeps its meaning of a step that did not hold.
        std::cerr << "touchpanel-sim: " << error.what() << "\n";
        return 2;
    }
}

// Help and version are answered before conflicts is asked, which would refuse --help alone for
// want of a script. An argument that parse cannot read is refused first, even beside --help.
int sim_main(int argc, char** argv) {
    CommandLine line;
    if (const auto error = parse(argc, argv, line)) {
        return bad(*error);
    }
    if (line.help || line.version) {
        if (line.count != 1) {
            return bad(std::string(line.help ? "--help" : "--version") + " stands alone");
        }
        std::cout << (line.help ? std::string(usage) + "\n" + std::string(help_text)
                                : "touchpanel-sim " TP_VERSION "\n");
        return std::cout.flush() ? 0 : 2;
    }
    if (const auto error = conflicts(line)) {
        return bad(*error);
    }
    if (line.trace) {
        line.trace->list_runs = line.list_runs;
        // 0 asks for the last run; run_number lets no 0 through, so a number from the user cannot
        // be mistaken for it.
        line.trace->run = line.run.value_or(0);
        return from_trace(*line.trace);
    }
    return run_script(line);
}

} // namespace

int main(int argc, char** argv) {
    // What the steps above do not catch themselves (no memory while reading
    // the command line) is a failure of the sim, not an abort.
    try {
        return sim_main(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "touchpanel-sim: " << error.what() << "\n";
        return 2;
    }
}
