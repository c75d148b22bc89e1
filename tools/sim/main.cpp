// touchpanel-sim: the real touchpanel on pseudo-terminals of its own, with a
// scripted operator (and auxiliary device), for host application developers
// and their CI (docs/sim.md, touchpanel-sim(1)).
//
//     touchpanel-sim [--host-link PATH] [--aux-link PATH] [--interactive] [--show] SCRIPT
//     touchpanel-sim --from-trace TRACE
//
// Exit status: 0 when every step of the script held, 1 when one did not (the
// report goes to standard error), 2 on a bad script or command line or a sim
// that could not be set up.

#include "linked_pty.hpp"
#include "script.hpp"
#include "sim_runner.hpp"
#include "trace_script.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view usage =
    "usage: touchpanel-sim [--host-link PATH] [--aux-link PATH] [--interactive] [--show] SCRIPT\n"
    "       touchpanel-sim --from-trace TRACE\n";

// Bounded, so that a wrong file named by mistake cannot take all memory.
constexpr std::uintmax_t longest_file = 64 * 1024 * 1024;

// Gives nothing when the file cannot be opened, while an empty file gives an empty text.
// Directories are refused first because Linux lets a program open one, and the failed read would
// then pass for an empty file. Should file_size fail, it returns the largest value of its type,
// which is over the limit, so that file is refused too.
std::optional<std::string> read_file(const std::string& path) {
    std::error_code error;
    if (fs::is_directory(path, error) ||
        (fs::is_regular_file(path, error) && fs::file_size(path, error) > longest_file)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// For mistakes in the command line, where the usage helps; errors about files print their message
// alone. The result is the exit status, so callers can return it directly.
int bad(const std::string& message) {
    std::cerr << "touchpanel-sim: " << message << "\n" << usage;
    return 2;
}

// Reads the kernel's link to the running program, so the answer does not depend on argv[0], PATH
// or the working directory. When the link cannot be read, the current directory stands in.
std::string program_directory() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// A POP_SCREENS that is set but empty counts as unset. The source tree's screens are named only
// when neither the variable nor the TP_SCREEN_DIR directory settles the matter.
std::string screens_directory() {
    const char* chosen = std::getenv("POP_SCREENS");
    std::error_code error;
    if ((chosen != nullptr && *chosen != '\0') || fs::is_directory(TP_SCREEN_DIR, error)) {
        return {}; // pop finds them itself
    }
    return fs::is_directory(TP_SOURCE_SCREENS, error) ? std::string(TP_SOURCE_SCREENS)
                                                      : std::string();
}

// The script goes to standard output and complaints go to standard error, so the output can be
// redirected into a file.
int from_trace(const std::string& path) {
    const auto text = read_file(path);
    if (!text) {
        std::cerr << "touchpanel-sim: cannot read the trace " << path << "\n";
        return 2;
    }
    const tp::sim::TraceScript converted = tp::sim::script_from_trace(*text);
    if (converted.runs == 0) {
        std::cerr << "touchpanel-sim: " << path << " holds no run of the conversation trace\n";
        return 2;
    }
    std::cout << converted.script;
    // Output is buffered, so a full disk may show only at the flush; testing the stream after it
    // turns that into status 2.
    return std::cout.flush() ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    tp::sim::SimOptions options;
    std::optional<std::string> script_path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Guards the argv[++i] below: a link option that ends the command line has no value and
        // falls through to the error branch.
        const bool has_value = i + 1 < argc;
        if (argument == "--help" && argc == 2) {
            std::cout << usage;
            return 0;
        } else if (argument == "--version" && argc == 2) {
            std::cout << "touchpanel-sim " << PROJECT_VERSION << "\n";
            return 0;
        } else if (argument == "--from-trace" && argc == 3) {
            return from_trace(argv[2]);
        } else if (argument == "--host-link" && has_value && !options.host_link) {
            // The increment skips the value, so it is not read again as an option or script. A
            // second --host-link fails the condition and is rejected.
            options.host_link = argv[++i];
        } else if (argument == "--aux-link" && has_value && !options.aux_link) {
            options.aux_link = argv[++i];
        } else if (argument == "--interactive") {
            options.interactive = true;
        } else if (argument == "--show") {
            options.show = true;
        } else if (!argument.starts_with("-") && !script_path) {
            script_path = std::string(argument);
        } else {
            return bad("unexpected argument " + std::string(argument));
        }
    }
    if (!script_path) {
        return bad("a script is needed");
    }
    // The paths are compared as written. With one path for both, the second link could not be
    // made, since symlink refuses an existing name.
    if (options.host_link && options.aux_link && *options.host_link == *options.aux_link) {
        return bad("the host link and the aux link need two paths");
    }
    if (options.interactive && (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0)) {
        return bad("--interactive needs a terminal window");
    }
    const auto text = read_file(*script_path);
    if (!text) {
        std::cerr << "touchpanel-sim: cannot read the script " << *script_path << "\n";
        return 2;
    }
    auto parsed = tp::sim::parse_script(*text);
    if (const auto* error = std::get_if<tp::sim::ScriptError>(&parsed)) {
        std::cerr << "touchpanel-sim: " << *script_path << ":" << error->line << ": "
                  << error->message << "\n";
        return 2;
    }
    options.steps = std::move(std::get<std::vector<tp::sim::Step>>(parsed));
    options.script_name = *script_path;
    options.bin_dir = program_directory();
    options.screens_dir = screens_directory();
    if (::access((options.bin_dir + "/touchpanel").c_str(), X_OK) != 0) {
        std::cerr << "touchpanel-sim: no touchpanel beside the sim in " << options.bin_dir << "\n";
        return 2;
    }
    try {
        // Both paths are tested before run_sim starts, so a taken name is reported before any step
        // runs.
        for (const auto& link : {options.host_link, options.aux_link}) {
            if (link) {
                tp::sim::LinkedPty::check_free(*link);
            }
        }
        const int status = tp::sim::run_sim(options, std::cerr);
        if (status == 0) {
            const std::size_t count = options.steps.size();
            std::cout << "touchpanel-sim: " << *script_path << ": "
                      << (count == 1 ? std::string("the one step")
                                     : "all " + std::to_string(count) + " steps")
                      << " held\n";
        }
        return status;
    } catch (const std::exception& error) {
        // Failures to set up end with 2, apart from the 1 of a step that did not hold.
        std::cerr << "touchpanel-sim: " << error.what() << "\n";
        return 2;
    }
}
