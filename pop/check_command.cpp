/*
 * Turns each argument into a screen file, loads it and appends the findings to one shared report.
 * A loaded file goes through check_screen under the role its name gives; a file that is absent or
 * unreadable becomes a finding itself. The report's clean flag starts true and is only ever
 * lowered, so one finding in one file marks the whole run.
 */
#include "pop/check_command.hpp"

#include "pop/key_zones.hpp"
#include "pop/screen_check.hpp"
#include "pop/screen_file.hpp"
#include "pop/screen_name.hpp"
#include "tp/escaped_bytes.hpp"

namespace pop {
namespace {

// The screen a file path stands for: its last part without ".scr".
std::string_view screen_name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // "my-screens/SCR1.scr" gives "SCR1", and a path without a slash is taken whole. The role
    // depends on this name, not on the directory.
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.ends_with(".scr")) {
        name.remove_suffix(4);
    }
    return name;
}

std::string joined(const std::vector<std::string>& dirs) {
    std::string text;
    for (const std::string& dir : dirs) {
        text += (text.empty() ? "" : ", ") + tp::escaped(dir);
    }
    return text;
}

void report_findings(const ScreenFile& file, std::string_view name, CheckReport& report) {
    const std::string path = tp::escaped(file.path);
    // A cut file is still checked below, on the bytes that were loaded.
    if (file.cut) {
        report.text += path + ": longer than " + std::to_string(max_screen_file_bytes) +
                       " bytes; pop reads only the first " + std::to_string(max_screen_file_bytes) +
                       "\n";
        report.clean = false;
    }
    for (const Finding& f : check_screen(file.bytes, screen_role(name))) {
        report.text += path + ":" + std::to_string(f.line) + ":";
        // Column 0 marks a finding about a whole line, so the number is left out: "PATH:30:"
        // instead of "PATH:30:5:".
        if (f.column != 0) {
            report.text += std::to_string(f.column) + ":";
        }
        report.text += " " + f.message + "\n";
        report.clean = false;
    }
}

void check_one(std::string_view arg, const std::vector<std::string>& dirs, CheckReport& report) {
    // "SCR1" is searched for in dirs, while "./SCR1" is not a plain name and is read as a path.
    const bool by_name = is_plain_screen_name(arg);
    const ScreenFile file =
        by_name ? load_screen_file(arg, dirs) : read_screen_file(std::string(arg));
    switch (file.status) {
    case ScreenFileStatus::loaded:
        report_findings(file, by_name ? arg : screen_name_of(arg), report);
        // Returns past the clean = false below, because a loaded file is unclean only if
        // report_findings added something.
        return;
    case ScreenFileStatus::absent:
        report.text += by_name ? std::string(arg) + ": no file " + std::string(arg) + ".scr in " +
                                     joined(dirs) + "; pop shows the name on row 25 instead\n"
                               : tp::escaped(arg) + ": no such file\n";
        break;
    case ScreenFileStatus::unreadable:
        report.text += tp::escaped(file.path) + ": cannot be read (" + file.problem +
                       "); pop shows the name on row 25 instead\n";
        break;
    }
    report.clean = false;
}

} // namespace

CheckReport check_screen_files(const std::vector<std::string_view>& args,
                               const std::vector<std::string>& dirs) {
    CheckReport report;
    for (const std::string_view arg : args) {
        check_one(arg, dirs, report);
    }
    return report;
}

} // namespace pop
