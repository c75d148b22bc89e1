/*
 * Turns the terminal's trace text into one phrase saying why it stopped, and joins that phrase to
 * the script's outcome for the closing line. The trace is first cut down to its last run, then
 * read in order: fault lines are remembered by their code, and a later stop line looks its code up
 * there. Each later stop line replaces the verdict of the one before it, so the last one decides.
 */
#include "tools/demo/demo_summary.hpp"

#include <map>
#include <sstream>
#include <vector>

namespace tp::demo {

namespace {

std::vector<std::string> words(std::string_view line, std::size_t count) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    std::string word;
    while (out.size() < count && in >> word) {
        out.push_back(word);
    }
    return out;
}

// The text after the first `skip` words of a line.
std::string rest_after(std::string_view line, std::size_t skip) {
    // Every single space ends a word here, unlike in `words`, where a run of blanks counts once. A
    // line with fewer than `skip` spaces gives an empty string.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < skip && pos != std::string_view::npos; ++i) {
        pos = line.find(' ', pos);
        if (pos != std::string_view::npos) {
            ++pos;
        }
    }
    return pos == std::string_view::npos ? std::string{} : std::string(line.substr(pos));
}

// The views point into `trace`, so its text must outlive the result.
std::vector<std::string_view> last_run_lines(std::string_view trace) {
    std::vector<std::string_view> lines;
    while (!trace.empty()) {
        const std::size_t end = trace.find('\n');
        const std::string_view line = trace.substr(0, end);
        // A last line without a newline takes all that is left; `npos + 1` would wrap to 0 and the
        // loop would never end.
        trace.remove_prefix(end == std::string_view::npos ? trace.size() : end + 1);
        if (line.starts_with("touchpanel-trace ")) {
            lines.clear();
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::optional<std::string> terminal_stop_reason(std::string_view trace) {
    std::optional<std::string> reason;
    // A report may be followed by further faults (the notice's own); the
    // stop names the one it is for.
    std::map<std::string, std::string> checkpoint_of_fault;
    for (const std::string_view line : last_run_lines(trace)) {
        const std::vector<std::string> w = words(line, 5);
        if (w.size() == 5 && w[1] == "fault" && w[3] == "checkpoint") {
            checkpoint_of_fault[w[2]] = w[4];
        } else if (w.size() >= 3 && w[1] == "stop") {
            if (w[2] == "break") {
                reason = "the terminal stopped on the break key";
            } else if (w[2] == "fault" && w.size() == 4) {
                const auto known = checkpoint_of_fault.find(w[3]);
                reason =
                    known != checkpoint_of_fault.end()
                        ? "the terminal stopped with ERROR " + w[3] + " AT LINE " + known->second
                        : "the terminal stopped with fault " + w[3];
            } else if (w[2] == "internal") {
                reason = "the terminal stopped: " + rest_after(line, 3);
            } else {
                // Any other stop clears a reason found earlier in the run.
                reason.reset();
            }
        }
    }
    return reason;
}

std::string demo_summary(std::string_view outcome, ScriptEnd end,
                         const std::optional<std::string>& terminal_stop) {
    if (end == ScriptEnd::by_terminal_stop) {
        return "stopped: " + terminal_stop.value_or("the terminal stopped");
    }
    std::string summary(outcome);
    if (terminal_stop) {
        summary += "; " + *terminal_stop;
    }
    return summary;
}

} // namespace tp::demo
