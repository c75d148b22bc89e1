/*
 * Splits a recorded trace into runs and rewrites one of them, line by line, as a sim script.
 * script_from_trace picks the run and feeds its lines in order to a Converter, which appends steps
 * and comments to one growing string. Host and auxiliary bytes pass through line cutters that keep
 * an unfinished line until the next event of the same direction, so finish must come last to bring
 * out what the host left unended. The lines of a TraceRun are views into the caller's trace text,
 * which must therefore outlive the runs.
 */
#include "tools/sim/trace_script.hpp"

#include "tools/sim/byte_lines.hpp"
#include "tp/escaped_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace tp::sim {

namespace {

constexpr long longest_aux_wait_ms = 1000;
constexpr std::string_view start_prefix = "touchpanel-trace 1 start ";

struct Event {
    long ms = 0;
    std::string_view rest; // after "<ms> "
};

// Cuts at the first space: "120 stop break" gives ms 120 and the rest "stop break". A line with no
// space, or one that begins with a space, is no event. The rest is a view into the line, not a
// copy.
std::optional<Event> event_of(std::string_view line) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) {
        return std::nullopt;
    }
    long ms = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + space, ms);
    // from_chars stops at the first character that is not a digit, so the end is compared too:
    // "12x stop" would otherwise pass as 12. A time too large for a long comes back as an error.
    if (error != std::errc() || end != line.data() + space || ms < 0) {
        return std::nullopt;
    }
    return Event{ms, line.substr(space + 1)};
}

// The bytes after `words` and one space, unescaped; nothing when the line
// does not begin with them or its escapes are broken.
std::optional<std::string> bytes_after(std::string_view rest, std::string_view words) {
    // The size is tested before the index, since a line may end right after the words.
    if (!rest.starts_with(words) || rest.size() < words.size() + 1 || rest[words.size()] != ' ') {
        return std::nullopt;
    }
    return tp::unescaped(rest.substr(words.size() + 1));
}

std::string quoted(std::string_view bytes) {
    std::string text = "\"";
    // The double quote gets its backslash here, after the escaping, because a bare one would end
    // the quoted text early.
    for (const char c : tp::escaped(bytes)) {
        if (c == '"') {
            text += "\\\"";
        } else {
            text += c;
        }
    }
    return text + "\"";
}

// The fault codes the sim can make, and the checkpoint of the auxiliary
// port's read.
constexpr long device_io_error = 57;
constexpr long input_past_end = 62;
constexpr long aux_read_checkpoint = 100;

// A decimal number without sign or blanks, inside the bounds.
std::optional<long> number(std::string_view text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes a minus sign, so it is refused by hand; otherwise "-0" would pass as 0
    // wherever the lower bound allows 0. Both bounds are inclusive.
    if (text.empty() || text[0] == '-' || error != std::errc() ||
        end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

bool three_digits(std::string_view text) {
    return text.size() == 3 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Converter {
  public:
    void line(std::string_view text) {
        const auto event = event_of(text);
        if (!event) {
            return;
        }
        const std::string_view rest = event->rest;
        // bytes_after also gives nothing when the escapes are broken. Such a line then matches
        // none of the later branches and ends in the last else, as an unknown event does.
        if (auto bytes = bytes_after(rest, "recv host")) {
            for (const std::string& line : m_from_host.take(*bytes)) {
                step("expect-from-host " + quoted(line));
            }
        } else if (auto sent = bytes_after(rest, "send host")) {
            for (const std::string& line : m_to_host.take(*sent)) {
                step("expect-host " + quoted(line));
            }
        } else if (auto aux = bytes_after(rest, "recv aux")) {
            for (const std::string& line : m_from_aux.take(*aux)) {
                // With the last event at 2000 ms, an auxiliary line at 2300 is preceded by "wait
                // 300ms" and one at 9000 by "wait 1000ms". A gap of zero, or a time that runs
                // backwards, writes no wait.
                const long gap = std::min(event->ms - m_last_ms, longest_aux_wait_ms);
                if (gap > 0) {
                    step("wait " + std::to_string(gap) + "ms");
                }
                step("send-aux " + quoted(line));
            }
        } else if (auto report = bytes_after(rest, "touch none")) {
            touch(*report, "a touch outside the keys");
        } else if (rest.starts_with("touch key ")) {
            // 10 is the length of "touch key ". The key ends at the next space and the report is
            // all that follows it.
            const std::string_view key_and_report = rest.substr(10);
            const std::size_t space = key_and_report.find(' ');
            if (space != std::string_view::npos) {
                if (auto key_report = tp::unescaped(key_and_report.substr(space + 1))) {
                    touch(*key_report, "key " + tp::escaped(key_and_report.substr(0, space)));
                }
            }
        } else if (rest.starts_with("screen ")) {
            screen(rest.substr(7));
        } else if (rest.starts_with("fault ")) {
            // The comment is written before the step is tried, so the script shows the fault even
            // where fault() adds no step for it.
            comment(tp::escaped(rest));
            fault(rest.substr(6));
        } else if (rest == "stop break") {
            step("break");
            step("expect-stop break");
        } else if (rest.starts_with("stop fault ")) {
            // "stop fault 57" becomes "expect-stop 57". A code that is no number from 1 to 255
            // falls back to a plain expect-stop, with the trace's own words kept in a comment.
            if (const auto code = number(rest.substr(11), 1, 255)) {
                step("expect-stop " + std::to_string(*code));
            } else {
                comment("the terminal stopped: " + tp::escaped(rest.substr(5)));
                step("expect-stop");
            }
        } else if (rest.starts_with("stop internal")) {
            comment("the terminal stopped: " + tp::escaped(rest.substr(5)));
            step("expect-stop");
        } else if (rest == "stop terminate") {
            comment("the terminal was told to end here (SIGTERM or SIGHUP)");
        } else {
            // Leaves before m_last_ms is moved, so the next wait is measured from the last event
            // recognised, not from this one.
            return;
        }
        m_last_ms = event->ms;
    }

    std::string finish() {
        // Only the host's unfinished line becomes a step; what the other two cutters still hold is
        // left out of the script.
        for (const std::string& line : m_from_host.flush()) {
            step("expect-from-host " + quoted(line) + "  # without its CR in the trace");
        }
        return m_script;
    }

  private:
    void step(const std::string& text) { m_script += text + "\n"; }
    void comment(const std::string& text) { m_script += "# " + text + "\n"; }

    // "NAME DURATION OUTCOME" as "NAME (DURATION ms, OUTCOME)".
    void screen(std::string_view fields) {
        const std::size_t name_end = fields.find(' ');
        // A missing first space is carried on as npos, so the single test below covers both a
        // missing duration and a missing outcome. "MENU 1500 exit 0" becomes "MENU (1500 ms, exit
        // 0)": the outcome is all that follows the second space.
        const std::size_t duration_end =
            name_end == std::string_view::npos ? name_end : fields.find(' ', name_end + 1);
        if (duration_end == std::string_view::npos) {
            comment("the terminal showed " + tp::escaped(fields));
            return;
        }
        comment("the terminal showed " + tp::escaped(fields.substr(0, name_end)) + " (" +
                tp::escaped(fields.substr(name_end + 1, duration_end - name_end - 1)) + " ms, " +
                tp::escaped(fields.substr(duration_end + 1)) + ")");
    }

    // "CODE checkpoint N": the step that makes the same fault, where the sim
    // can make it. The trace does not tell a hang-up from a line error (both
    // are 57); on the host port the hang-up is the usual cause, on the
    // auxiliary port (checkpoint 100) a line error is what faults its read.
    void fault(std::string_view fields) {
        const std::size_t space = fields.find(' ');
        // For "57 checkpoint 100" the space is at 2, so the code is "57"; skipping the 12
        // characters of " checkpoint " leaves "100". Without a space, substr takes the whole text
        // as the code, and the missing checkpoint then ends the method with no step.
        const auto code = number(fields.substr(0, space), 1, 255);
        const auto checkpoint =
            space == std::string_view::npos || !fields.substr(space).starts_with(" checkpoint ")
                ? std::nullopt
                : number(fields.substr(space + 12), 0, 65535);
        if (!code || !checkpoint) {
            return;
        }
        if (*code == device_io_error) {
            step(*checkpoint == aux_read_checkpoint ? "line-error aux" : "hang-up-host");
        } else if (*code == input_past_end) {
            step("close-point");
        }
    }

    void touch(std::string_view report, const std::string& what) {
        std::string_view line = report;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        // Places are counted from 0, after trailing CRs and LFs are gone: three digits at 2 to 4
        // and three at 6 to 8, hence at least 9 bytes. "ab012c034" gives "touch-at 012 034"; what
        // stands in the other places is not checked.
        if (line.size() >= 9 && three_digits(line.substr(2, 3)) &&
            three_digits(line.substr(6, 3))) {
            step("touch-at " + std::string(line.substr(2, 3)) + " " +
                 std::string(line.substr(6, 3)) + "  # " + what);
        } else {
            comment("a touch report the sim cannot make: " + tp::escaped(report) + " (" + what +
                    ")");
        }
    }

    std::string m_script;
    // One cutter for each direction, so that a line begun in one is not joined to bytes of another
    // that arrive in between.
    ByteLines m_from_host;
    ByteLines m_to_host;
    ByteLines m_from_aux;
    long m_last_ms = 0;
};

} // namespace

std::vector<TraceRun> trace_runs(std::string_view trace) {
    std::vector<TraceRun> runs;
    while (!trace.empty()) {
        // find gives npos, the largest value, when no newline is left; the minimum then takes the
        // rest as a last line. The same clamp below keeps remove_prefix within the text.
        const std::size_t end = std::min(trace.find('\n'), trace.size());
        const std::string_view line = trace.substr(0, end);
        trace.remove_prefix(std::min(end + 1, trace.size()));
        if (line.starts_with(start_prefix)) {
            // Lines before the first start line belong to no run and are dropped.
            runs.push_back({std::string(line.substr(start_prefix.size())), {}});
        } else if (!runs.empty()) {
            runs.back().lines.push_back(line);
        }
    }
    return runs;
}

std::string run_ending(const TraceRun& run) {
    // Searched from the back, so lines written after the stop, such as an exit, are passed over
    // and the last of several stops counts.
    for (auto line = run.lines.rbegin(); line != run.lines.rend(); ++line) {
        const auto event = event_of(*line);
        if (event && event->rest.starts_with("stop ")) {
            return tp::escaped(event->rest);
        }
    }
    return "no stop (cut short, or killed)";
}

TraceScript script_from_trace(std::string_view trace, int run) {
    const std::vector<TraceRun> runs = trace_runs(trace);
    TraceScript result;
    result.runs = static_cast<int>(runs.size());
    // A run that does not exist leaves the script empty, but the count of runs is already set for
    // the caller to report.
    if (runs.empty() || run < 0 || run > result.runs) {
        return result;
    }
    // Runs are counted from 1 outside and from 0 in the vector: with three runs, 0 and 3 both pick
    // index 2.
    const TraceRun& chosen = runs[static_cast<std::size_t>(run == 0 ? result.runs : run) - 1];
    Converter converter;
    for (const std::string_view line : chosen.lines) {
        converter.line(line);
    }
    result.script =
        "# Made by touchpanel-sim --from-trace from the run " + tp::escaped(chosen.start) +
        "\n# Run it with the host application on the host link:\n"
        "#     touchpanel-sim --host-link ./host.tty THIS-FILE & your-host ./host.tty\n" +
        converter.finish();
    return result;
}

} // namespace tp::sim
