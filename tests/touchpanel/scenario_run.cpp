/*
 * Plays one scenario case against a harness of its own and turns every mismatch into a GoogleTest
 * failure. The script lines come first: they hand input and its due time to the in-memory devices
 * and collect the actions for the screens. A callback for commands is then installed, the terminal
 * runs, and the callback notes where each screen starts. Only after that are the expectations
 * read, each turning the wanted and the seen state into text in one common form and comparing the
 * two. A line that cannot be read throws and ends the case, whereas a failed expectation is
 * reported and the next one is still checked.
 */
#include "tests/touchpanel/scenario_run.hpp"

#include "tests/touchpanel/terminal_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

using Words = std::vector<std::string>;

// Bytes as they would be written in a scenario file.
std::string printable(std::string_view bytes) {
    std::string shown = "\"";
    for (const char c : bytes) {
        // The unsigned value matters for bytes from 0x80 up: where char is signed they would be
        // negative, and the shift below would give a negative index into the digits.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '"' || c == '\\') {
            shown += '\\';
            shown += c;
        } else if (byte < 32 || byte >= 127) {
            // High half first: byte 27 gives 27 >> 4 = 1 and 27 & 15 = 11, so it is shown as \x1b.
            // A tab has no short form here and is shown as \x09.
            static constexpr char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 15];
        } else {
            shown += c;
        }
    }
    return shown + "\"";
}

// Adds `item` to a list written with `separator` between its items.
void append_item(std::string& list, std::string_view separator, std::string_view item) {
    // The test is on the list, not on a count of items, so an empty first item leaves no trace:
    // adding "" and then "a" gives "a" without a separator.
    if (!list.empty()) {
        list += separator;
    }
    list += item;
}

std::string joined(const Words& words) {
    std::string text;
    for (const std::string& word : words) {
        append_item(text, " ", word);
    }
    // Both sides of a comparison pass through here, so an empty expectation and an empty result
    // both read "none" and match.
    return text.empty() ? "none" : text;
}

// What the stand-in for the pop-up utility does for a screen ("*": every
// screen), in the order written.
struct ScreenAction {
    std::string screen;
    // Returns `started` to let the later actions for the same screen run; another outcome ends the
    // list and becomes the outcome of the command. It may also throw.
    std::function<SpawnOutcome(ConsoleModel&)> act;
};

// The words a script may write after `screen NAME internal`; a word that is not a key here fails
// the script line in screen_action().
const std::map<std::string, InternalFaultKind, std::less<>> internal_faults = {
    {"out-of-stack-space", InternalFaultKind::out_of_stack_space},
    {"string-space-corrupt", InternalFaultKind::string_space_corrupt},
    {"memory-arena-error", InternalFaultKind::memory_arena_error},
    {"far-heap-corrupt", InternalFaultKind::far_heap_corrupt},
};

// One object serves one run: the screen records are only ever appended to, and the harness keeps
// the state the run leaves behind.
class ScenarioRun {
  public:
    explicit ScenarioRun(const Scenario& scenario) : m_scenario(scenario) {}

    void run() {
        // A ScenarioError from a script line skips the run and all expectations. fail_at() does
        // not throw, so one case can report several failed expectations.
        try {
            for (const ScriptLine& line : m_scenario.script) {
                script(line);
            }
            // Has to come before the run, which is when the callback is used. The callback looks
            // at m_actions when it is called, so it sees the actions of every script line.
            install_utility();
            m_t.run();
            for (const ScriptLine& line : m_scenario.expectations) {
                expect(line);
            }
        } catch (const ScenarioError& error) {
            // The failure itself points at this source line; the scenario's file and line are in
            // the text, where LineCursor::fail() put them.
            ADD_FAILURE() << error.what();
        } catch (const Spinning& spinning) {
            // No single script line is at hand here, so the failure goes to the line of the case,
            // or of the table row, and row_note() adds the row.
            ADD_FAILURE_AT(m_scenario.file.c_str(), m_scenario.line)
                << spinning.what() << m_scenario.row_note();
        }
    }

  private:
    // --- The platform and the input ---------------------------------------
    void script(const ScriptLine& line) {
        LineCursor c(m_scenario, line);
        // The due time of input written without `at N`. Verbs that only configure the platform,
        // such as `absent`, `refuses`, `redirected`, `screens take` and `screen`, do not pass the
        // time on.
        std::uint64_t at = TerminalHarness::after_start_up;
        if (c.take_if("at")) {
            at = static_cast<std::uint64_t>(c.number());
        }
        const std::string verb = c.word();
        if (verb == "host" || verb == "aux") {
            const int port = verb == "host" ? host_port : auxiliary_port;
            // Keywords are tried before the data, and a quoted string never matches a keyword:
            // `aux absent` removes the port, while `aux "absent"` delivers six bytes.
            if (c.take_if("line-error")) {
                const std::string byte = c.text();
                // The size is counted after escapes are resolved, so "\x41" is one byte and
                // passes, while "" and "AB" fail.
                if (byte.size() != 1) {
                    c.fail("a line error comes with one byte");
                }
                m_t.devices.arrive_with_line_error(port, static_cast<std::uint8_t>(byte[0]), at);
            } else if (c.take_if("hang-up")) {
                m_t.devices.hang_up(port, at);
            } else if (c.take_if("absent")) {
                m_t.devices.remove_port(port);
            } else {
                m_t.devices.arrive(port, c.text(), at);
            }
        } else if (verb == "touch") {
            m_t.touch(c.text(), at);
        } else if (verb == "point") {
            if (c.take_if("fails")) {
                m_t.devices.device_failure(at);
            } else if (c.take_if("ends")) {
                m_t.devices.device_end(at);
            } else if (c.take_if("refuses")) {
                m_t.devices.set_device_open_fault(c.small_number());
            } else {
                c.fail("point fails, point ends or point refuses CODE");
            }
        } else if (verb == "break") {
            m_t.devices.press_break(at);
        } else if (verb == "terminate") {
            m_t.devices.request_terminate(at);
        } else if (verb == "console" && c.take_if("redirected")) {
            m_t.devices.set_redirected(true);
        } else if (verb == "screens" && c.take_if("take")) {
            m_t.devices.command_duration = static_cast<std::uint64_t>(c.number());
        } else if (verb == "screen") {
            screen_action(c);
        } else {
            // `console` and `screens` without their second word end up here too, because take_if()
            // then takes nothing and their branches are passed over.
            c.fail("no such input or setting: " + verb);
        }
        // Leftover tokens fail the line: `break now` reports "more than expected: now". The break
        // has been handed over by then, but the exception ends the case before the terminal runs.
        c.end();
    }

    // Reads the whole line now, so a mistake in it shows before the terminal starts. The lambdas
    // capture by value because they are called during the run, when these locals are gone.
    void screen_action(LineCursor& c) {
        // `act` starts out empty, and calling an empty std::function throws. Each branch below
        // either fills it or leaves through fail(), so no empty one is stored.
        ScreenAction action{c.word(), {}};
        const std::string what = c.word();
        if (what == "cursor") {
            const auto [row, column] = c.position();
            const CursorPosition to{row, column};
            action.act = [to](ConsoleModel& console) {
                console.set_cursor(to);
                return SpawnOutcome::started;
            };
        } else if (what == "draws") {
            const int row = c.small_number();
            const std::string text = c.text();
            action.act = [row, text](ConsoleModel& console) {
                // Columns count from 1: `draws 3 "AB"` sets A at row 3, column 1 and B at row 3,
                // column 2.
                int column = 1;
                for (const char byte : text) {
                    console.set_cell(row, column++, static_cast<std::uint8_t>(byte));
                }
                return SpawnOutcome::started;
            };
        } else if (what == "fails" || what == "no-memory") {
            const SpawnOutcome outcome =
                what == "fails" ? SpawnOutcome::failed : SpawnOutcome::no_memory;
            action.act = [outcome](ConsoleModel&) { return outcome; };
        } else if (what == "fault") {
            const int code = c.small_number();
            // The return type has to be spelled out: a body that only throws is deduced as void,
            // which does not convert to a function returning SpawnOutcome.
            action.act = [code](ConsoleModel&) -> SpawnOutcome { throw Fault(code); };
        } else if (what == "internal") {
            const auto kind = internal_faults.find(c.word());
            if (kind == internal_faults.end()) {
                c.fail("no such internal fault");
            }
            action.act = [kind = kind->second](ConsoleModel&) -> SpawnOutcome {
                throw InternalFault(kind);
            };
        } else {
            c.fail("screen NAME cursor|draws|fails|no-memory|fault|internal");
        }
        m_actions.push_back(std::move(action));
    }

    // The stand-in records where each screen starts (checkpoint, cursor),
    // then does what the script asks for that screen.
    void install_utility() {
        // The callback holds `this` and is stored in m_t, a member of the same object, so the
        // object must not be copied or moved once this is set.
        m_t.devices.on_command = [this](const std::vector<std::string>& argv,
                                        ConsoleModel& console) {
            // Recorded before any action runs, so a screen that fails or throws is recorded as
            // well, and the cursor is the one the screen found rather than one that an action set.
            m_screen_checkpoints.push_back(std::to_string(m_t.terminal.checkpoint()));
            const CursorPosition at = console.cursor();
            m_screen_cursors.push_back(std::to_string(at.row) + "," + std::to_string(at.column));
            const std::string& line = argv.back();
            // "POP SCR4" is matched as "SCR4"; a command without the prefix is matched whole. The
            // command must have at least one argument, since back() needs one.
            const std::string name = line.starts_with("POP ") ? line.substr(4) : line;
            // All matching actions run in script order until one does not return `started`. With
            // `screen * cursor 5,1` and then `screen SCR4 fails`, SCR4 first moves the cursor and
            // then returns `failed`; actions after that are skipped.
            for (const ScreenAction& action : m_actions) {
                if (action.screen == "*" || action.screen == name) {
                    if (const SpawnOutcome outcome = action.act(console);
                        outcome != SpawnOutcome::started) {
                        return outcome;
                    }
                }
            }
            return SpawnOutcome::started;
        };
    }

    // --- Expectations ------------------------------------------------------
    // A failing expectation: at its line, or for a table row at the row's
    // line, naming the row and the expectation as the row filled it in.
    void fail_at(const ScriptLine& line, const std::string& what) const {
        if (m_scenario.row.empty()) {
            ADD_FAILURE_AT(m_scenario.file.c_str(), line.number) << line.source << what;
        } else {
            ADD_FAILURE_AT(m_scenario.file.c_str(), m_scenario.line)
                << "row " << m_scenario.row << "\n  line " << line.number << ": " << line.source
                << what;
        }
    }

    void expect(const ScriptLine& line) {
        LineCursor c(m_scenario, line);
        c.word(); // "expect"
        const std::string what = c.word();
        // Compares plain text, so each branch must write both sides in the same form. A mismatch
        // is reported at the expectation's line and does not stop the case.
        const auto check = [&](const std::string& expected, const std::string& actual) {
            if (expected != actual) {
                fail_at(line, "\n  expected: " + expected + "\n  actual:   " + actual);
            }
        };
        if (what == "host") {
            check(printable(c.text()), printable(m_t.to_host()));
        } else if (what == "screens") {
            check(joined(names_or_none(c)), joined(m_t.screens()));
        } else if (what == "screen-checkpoints") {
            check(joined(names_or_none(c)), joined(m_screen_checkpoints));
        } else if (what == "screen-cursors") {
            Words positions;
            // The positions are written again as "row,column" to match the form the callback
            // records. With nothing after the word the list stays empty, which matches a run that
            // started no screen.
            while (!c.done()) {
                const auto [row, column] = c.position();
                positions.push_back(std::to_string(row) + "," + std::to_string(column));
            }
            check(joined(positions), joined(m_screen_cursors));
        } else if (what == "row") {
            expect_row(c, check);
        } else if (what == "cursor") {
            const CursorPosition at = m_t.cursor();
            const auto [row, column] = c.position();
            check(std::to_string(row) + "," + std::to_string(column),
                  std::to_string(at.row) + "," + std::to_string(at.column));
        } else if (what == "console" && c.take_if("blank")) {
            // Each row is checked on its own, so a console with text on three rows gives three
            // failures, each showing its row.
            for (int row = 1; row <= ConsoleModel::rows; ++row) {
                check("row " + std::to_string(row) + " \"\"",
                      "row " + std::to_string(row) + " " + printable(m_t.row_trimmed(row)));
            }
        } else if (what == "nowhere") {
            const std::string text = c.text();
            for (int row = 1; row <= ConsoleModel::rows; ++row) {
                // The two texts passed to check() always differ, so every row that holds the text
                // is reported. A text split over two rows is not found, and an empty text is found
                // in every row.
                if (m_t.row(row).find(text) != std::string::npos) {
                    check(printable(text) + " on no row",
                          "row " + std::to_string(row) + " " + printable(m_t.row_trimmed(row)));
                }
            }
        } else if (what == "unknown-commands") {
            check(texts_or_none(c), unknown_commands());
        } else if (what == "report") {
            check(c.take_if("none") ? "none" : printable(c.text()), report_line());
        } else if (what == "bells") {
            check(bells_expected(c), bells_seen());
        } else if (what == "order") {
            expect_order(c, line);
        } else if (what == "exchange") {
            // Has to match the filtered log item for item, with nothing extra in between; `order`
            // is the looser form that allows other entries between its items.
            check(joined_items(items(c)), joined_items(exchange()));
        } else if (what == "stop") {
            // Plain `stop` wants exactly one key wait, and `stop without key wait` wants none.
            // Both also want the channels closed, because the whole sentence is compared.
            const bool key_wait = !(c.take_if("without") && c.take_if("key") && c.take_if("wait"));
            check(std::string("stopped, channels closed, key waits ") + (key_wait ? "1" : "0"),
                  stop_seen());
        } else if (what == "no") {
            if (!c.take_if("stop")) {
                c.fail("expect no stop");
            }
            check("still running", m_t.stopped ? "stopped" : "still running");
        } else if (what == "checkpoint") {
            check(std::to_string(c.number()), std::to_string(m_t.terminal.checkpoint()));
        } else if (what == "keypad-pending") {
            // The word is compared as it stands with "yes" or "no", so any other word shows up as
            // a mismatch and not as an unreadable line.
            check(c.word(), m_t.terminal.state().keypad_pending ? "yes" : "no");
        } else if (what == "timer") {
            check(c.word(), m_t.channels.timer().state() == TimerEvent::State::on ? "on" : "off");
        } else if (what == "host-line") {
            check(printable(c.text()), printable(m_t.terminal.state().host_line));
        } else if (what == "aux-waiting") {
            check(std::to_string(c.number()), std::to_string(m_t.channels.chars_waiting(3)));
        } else {
            c.fail("no such expectation: " + what);
        }
        c.end();
    }

    template <class Check> void expect_row(LineCursor& c, const Check& check) {
        const int row = c.small_number();
        // Rows count from 1, and the range is checked before the console is asked for the row.
        if (row < 1 || row > ConsoleModel::rows) {
            c.fail("no such row");
        }
        if (c.take_if("begins")) {
            const std::string prefix = c.text();
            // Uses the untrimmed row, so a prefix may end in blanks that trimming would remove. If
            // the row is shorter than the prefix, substr() gives what there is and the comparison
            // fails.
            check(printable(prefix), printable(m_t.row(row).substr(0, prefix.size())));
        } else if (c.take_if("matches")) {
            const std::string pattern = c.text();
            const std::string text = m_t.row_trimmed(row);
            // The pattern has to match the whole trimmed row, not a part of it. On a match both
            // sides are the same text; otherwise the actual side shows the row.
            check("matching " + printable(pattern), std::regex_match(text, std::regex(pattern))
                                                        ? "matching " + printable(pattern)
                                                        : printable(text));
        } else {
            check(printable(c.text()), printable(m_t.row_trimmed(row)));
        }
    }

    static Words names_or_none(LineCursor& c) {
        Words words = c.rest_of_words();
        // Only a lone `none` stands for the empty list, which joined() later writes as "none"
        // again; `none SCR4` stays a list of two words.
        return words == Words{"none"} ? Words{} : words;
    }

    static std::string texts_or_none(LineCursor& c) {
        if (c.take_if("none")) {
            return "none";
        }
        std::string texts;
        while (c.next_is_text()) {
            append_item(texts, " ", printable(c.text()));
        }
        return texts;
    }

    // What follows the unrecognised-command message on each row that holds it.
    std::string unknown_commands() const {
        static constexpr std::string_view message = "UNKNOWN CALL FOR SCREEN";
        std::string texts;
        for (int row = 1; row <= ConsoleModel::rows; ++row) {
            const std::string text = m_t.row_trimmed(row);
            if (const auto at = text.find(message); at != std::string::npos) {
                // Blanks after the message are kept: a row ending in "SCREEN X9" gives " X9" in
                // quotes. If the message ends the row, substr() starts at the end and gives an
                // empty text.
                append_item(texts, " ", printable(text.substr(at + message.size())));
            }
        }
        return texts.empty() ? "none" : texts;
    }

    // The report line as shown: its row from "ERROR" on.
    std::string report_line() const {
        for (int row = 1; row <= ConsoleModel::rows; ++row) {
            const std::string text = m_t.row_trimmed(row);
            if (const auto at = text.find("ERROR"); at != std::string::npos) {
                // The topmost row that holds the word wins, and what stands before the word is
                // dropped: "AB ERROR 5" gives "ERROR 5".
                return printable(text.substr(at));
            }
        }
        return "none";
    }

    static std::string bells_expected(LineCursor& c) {
        if (c.take_if("none")) {
            return "none";
        }
        if (!c.take_if("at")) {
            c.fail("expect bells none, or bells at TICK...");
        }
        // The ticks are compared as written, not as numbers, so `at 0100` does not match a bell at
        // 100.
        return joined(c.rest_of_words());
    }

    std::string bells_seen() const {
        Words times;
        for (const std::uint64_t at : m_t.devices.bell_times()) {
            times.push_back(std::to_string(at));
        }
        return joined(times);
    }

    std::string stop_seen() const {
        if (!m_t.stopped) {
            return "still running";
        }
        // All three have to be closed, both ports and the device; the failure text does not say
        // which one was left open.
        const bool closed = !m_t.devices.port_open(host_port) &&
                            !m_t.devices.port_open(auxiliary_port) && !m_t.devices.device_is_open();
        return std::string("stopped, ") + (closed ? "channels closed" : "a channel left open") +
               ", key waits " + std::to_string(m_t.devices.key_waits());
    }

    // Items of `order` and `exchange`, as the devices log them: send TEXT
    // (to the host), screen NAME, bell, row N TEXT (console output).
    static Words items(LineCursor& c) {
        Words logged;
        // At least one item is required, and every comma must be followed by another. `send
        // "OK\r", bell` becomes the entries "send 1 OK\r" and "bell".
        do {
            if (c.take_if("send")) {
                logged.push_back("send 1 " + c.text());
            } else if (c.take_if("screen")) {
                logged.push_back("command POP " + c.word());
            } else if (c.take_if("bell")) {
                logged.emplace_back("bell");
            } else if (c.take_if("row")) {
                // Taken in a statement of its own because C++ does not fix the order in which the
                // operands of + are evaluated, and the row must be read before the text.
                const std::string row = c.word();
                logged.push_back("row " + row + " " + c.text());
            } else {
                c.fail("send TEXT, screen NAME, bell or row N TEXT");
            }
        } while (c.take_comma());
        return logged;
    }

    static std::string joined_items(const Words& logged) {
        std::string text;
        for (const std::string& item : logged) {
            // Quoting each item keeps a comma inside a text apart from the commas between items.
            // An empty log gives an empty text, which matches no expectation, since items()
            // returns at least one.
            append_item(text, ", ", printable(item));
        }
        return text;
    }

    // Screens, lines to the host and bells, in order.
    Words exchange() const {
        Words logged;
        for (const std::string& entry : m_t.devices.log()) {
            // The blank after the 1 is part of the prefix, so sends to other ports do not count,
            // not even to one whose number begins with 1. Row entries are dropped.
            if (entry.starts_with("command ") || entry.starts_with("send 1 ") || entry == "bell") {
                logged.push_back(entry);
            }
        }
        return logged;
    }

    // Each item after the one before it, anywhere in the log.
    void expect_order(LineCursor& c, const ScriptLine& line) {
        const Words wanted = items(c);
        const auto& log = m_t.devices.log();
        auto from = log.begin();
        for (const std::string& item : wanted) {
            // Takes the earliest match from the current place on, which leaves the most log for
            // the items that follow. A log of bell, row, bell satisfies `bell, bell`: the second
            // search starts at the row.
            const auto found = std::find(from, log.end(), item);
            if (found == log.end()) {
                std::ostringstream seen;
                for (const std::string& entry : log) {
                    seen << "\n    " << printable(entry);
                }
                fail_at(line, "\n  " + printable(item) +
                                  (std::find(log.begin(), log.end(), item) == log.end()
                                       ? " never happened"
                                       : " came before the item ahead of it") +
                                  "; the log:" + seen.str());
                // The remaining items are not checked, since without this one there is no place in
                // the log to search from.
                return;
            }
            from = found + 1;
        }
    }

    // Held by reference, so the scenario must outlive this object.
    const Scenario& m_scenario;
    TerminalHarness m_t;
    std::vector<ScreenAction> m_actions;
    // One entry per command in both lists, in the order the commands ran, so equal positions
    // belong to the same screen.
    Words m_screen_checkpoints;
    Words m_screen_cursors;
};

} // namespace

void run_scenario(const Scenario& scenario) {
    // The temporary lives until run() returns, and each call builds a new harness, so nothing in
    // it carries over from one case to the next.
    ScenarioRun(scenario).run();
}

} // namespace tp::testing
