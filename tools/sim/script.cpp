/*
 * Turns the text of a script into a list of steps, line by line. Each line is cut into tokens, its
 * first word is looked up in the table of step names, and a LineParser then hands the remaining
 * tokens out in order to the code that fills in the step. A `time-limit` line makes no step: it
 * changes the limit that later lines start from. The helpers report bad input by throwing Failure,
 * which parse_script catches and pairs with the line number, so the first bad line ends the parse
 * and the steps gathered before it are dropped.
 */
#include "tools/sim/script.hpp"

#include "tp/escaped_bytes.hpp"

#include <cctype>
#include <charconv>

namespace tp::sim {

namespace {

constexpr Duration default_limit{10000};
// Bounds a duration in either unit: 3600s and 3600000ms pass, 3601s does not.
constexpr Duration longest{3600 * 1000};

// For a quoted token, text holds the bytes after unescaping, and quoted is what tells the word 1
// from the text "1". An empty pair of quotes still gives a token, with empty text.
struct Token {
    std::string text;
    bool quoted = false;
};

// Carries no line number because the helpers that throw it don't know it; parse_script adds it.
struct Failure {
    std::string message;
};

// Splits a line into words and quoted texts; a '#' outside quotes ends it.
std::vector<Token> tokens(std::string_view line) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (c == '#') {
            break;
        }
        if (c == '"') {
            std::size_t end = i + 1;
            while (end < line.size() && line[end] != '"') {
                // A backslash takes the next character with it, so \" does not end the text. If
                // the backslash is the last character of the line, end lands one past the size,
                // which is why the check below is >= and not ==.
                end += line[end] == '\\' ? std::size_t{2} : std::size_t{1};
            }
            if (end >= line.size()) {
                throw Failure{"a text without its closing quote"};
            }
            const auto bytes = tp::unescaped(line.substr(i + 1, end - i - 1));
            if (!bytes) {
                throw Failure{"a backslash that starts no escape (\\\\ \\\" \\r \\n \\xNN)"};
            }
            out.push_back({*bytes, true});
            i = end + 1;
            continue;
        }
        std::size_t end = i;
        // A quote or '#' ends a word even without a blank before it: 23"OK" gives the word 23 and
        // the text OK, and 1#note gives just 1.
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
               line[end] != '"' && line[end] != '#') {
            ++end;
        }
        out.push_back({std::string(line.substr(i, end - i)), false});
        i = end;
    }
    return out;
}

// The whole of text must be the number: from_chars stops at the first non-digit, so "12x" is
// caught by comparing end, and a value too big for long by error. Leading zeros are fine, 035
// being 35.
std::optional<long> whole_number(std::string_view text, long low, long high) {
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

Duration duration(const Token& token) {
    const std::string_view text = token.text;
    std::optional<long> value;
    long scale = 1;
    // "ms" has to be tested before "s", since 500ms ends with both; taken as seconds it would
    // leave "500m", which is no number.
    if (!token.quoted && text.ends_with("ms")) {
        value = whole_number(text.substr(0, text.size() - 2), 0, longest.count());
    } else if (!token.quoted && text.ends_with("s")) {
        // The range is checked in seconds, before scaling, so the product below stays within the
        // longest duration: 3600 * 1000 = 3600000 ms.
        value = whole_number(text.substr(0, text.size() - 1), 0, longest.count() / 1000);
        scale = 1000;
    }
    if (!value) {
        throw Failure{"\"" + tp::escaped(text) +
                      "\" is no duration (e.g. 500ms, 2s; at most 3600s)"};
    }
    return Duration(*value * scale);
}

// A cursor over one line's tokens. The list must not be empty, as command() reads its front;
// parse_script skips empty lines before making one. Pointers from next() and peek() point into
// m_tokens and last only as long as the parser.
class LineParser {
  public:
    LineParser(std::vector<Token> words, Duration limit)
        : m_tokens(std::move(words)), m_limit(limit) {}

    const std::string& command() const { return m_tokens.front().text; }

    const Token* next() { return m_at < m_tokens.size() ? &m_tokens[m_at++] : nullptr; }
    const Token* peek() const { return m_at < m_tokens.size() ? &m_tokens[m_at] : nullptr; }

    std::string text() {
        const Token* token = next();
        if (token == nullptr || !token->quoted) {
            throw Failure{command() + " takes a double-quoted text"};
        }
        return token->text;
    }

    int number(long low, long high, const char* what) {
        const Token* token = next();
        const auto value = token != nullptr && !token->quoted ? whole_number(token->text, low, high)
                                                              : std::nullopt;
        if (!value) {
            throw Failure{command() + " takes " + what};
        }
        return static_cast<int>(*value);
    }

    // The rest of the line: nothing, or `within DURATION` for a step that
    // waits.
    Duration finish(StepKind kind) {
        // Starts from the script's current limit, which is returned unchanged when the line has
        // nothing more.
        Duration limit = m_limit;
        if (const Token* token = next()) {
            if (!waits(kind) || token->quoted || token->text != "within") {
                throw Failure{"unexpected \"" + tp::escaped(token->text) + "\" after " + command()};
            }
            const Token* length = next();
            if (length == nullptr) {
                throw Failure{"within takes a duration (e.g. 500ms, 2s)"};
            }
            limit = duration(*length);
            if (next() != nullptr) {
                throw Failure{"unexpected words after the time limit"};
            }
        }
        return limit;
    }

  private:
    std::vector<Token> m_tokens;
    // Starts at 1 because token 0 is the step's name.
    std::size_t m_at = 1;
    Duration m_limit;
};

struct Command {
    const char* name;
    StepKind kind;
};

// A new StepKind needs a row here and a case in arguments(), and also one in waits() if it is to
// accept `within`.
constexpr Command commands[] = {
    {"expect-screen", StepKind::expect_screen},
    {"expect-host", StepKind::expect_host},
    {"expect-from-host", StepKind::expect_from_host},
    {"expect-stop", StepKind::expect_stop},
    {"expect-beep", StepKind::expect_beep},
    {"touch", StepKind::touch},
    {"touch-at", StepKind::touch_at},
    {"send-host", StepKind::send_host},
    {"send-host-bytes", StepKind::send_host_bytes},
    {"send-aux", StepKind::send_aux},
    {"wait", StepKind::wait},
    {"break", StepKind::press_break},
    {"expect-drawn", StepKind::expect_drawn},
    {"expect-nothing-from-host", StepKind::expect_nothing_from_host},
    {"hang-up-host", StepKind::hang_up_host},
    {"hang-up-aux", StepKind::hang_up_aux},
    {"line-error", StepKind::line_error},
    {"close-point", StepKind::close_point},
};

char key_argument(LineParser& parser, std::string_view keys, const char* message) {
    const Token* token = parser.next();
    if (token == nullptr || token->quoted || token->text.size() != 1) {
        throw Failure{message};
    }
    // Lower case is accepted, so c becomes C; keys must therefore list its letters in upper case.
    // The cast is needed because toupper is undefined for negative char values.
    const char key = static_cast<char>(std::toupper(static_cast<unsigned char>(token->text[0])));
    if (keys.find(key) == std::string_view::npos) {
        throw Failure{message};
    }
    return key;
}

void arguments(Step& step, LineParser& parser) {
    switch (step.kind) {
    case StepKind::expect_screen:
        // Only peeks, so that a quoted text stays in place for parser.text(). Without a row,
        // step.row keeps its 0.
        if (const Token* token = parser.peek(); token != nullptr && !token->quoted) {
            step.row = parser.number(1, 25, "a row (1-25) before its text");
        }
        step.text = parser.text();
        break;
    case StepKind::expect_host:
    case StepKind::expect_from_host:
    case StepKind::send_host:
    case StepKind::send_host_bytes:
    case StepKind::send_aux:
        step.text = parser.text();
        break;
    case StepKind::expect_stop:
        // `within` is left unread for finish(), so `expect-stop within 2s` keeps StopKind::any,
        // while `expect-stop 57 within 2s` reads the code first. A quoted token is left too, and
        // finish() rejects it.
        if (const Token* token = parser.peek();
            token != nullptr && !token->quoted && token->text != "within") {
            if (token->text == "break") {
                parser.next();
                step.stop = StopKind::break_key;
            } else {
                step.stop = StopKind::fault;
                step.fault_code = parser.number(1, 255, "a fault code (1-255), break, or nothing");
            }
        }
        break;
    case StepKind::touch:
        step.key = key_argument(parser, "104589CAX",
                                "touch takes a key: 1 0 4 5 8 9 C, A (OK) or X (between the keys)");
        break;
    case StepKind::expect_drawn:
        step.key = key_argument(parser, "104589CA", "expect-drawn takes a key: 1 0 4 5 8 9 C or A");
        break;
    case StepKind::line_error: {
        const Token* token = parser.next();
        if (token == nullptr || token->quoted || (token->text != "host" && token->text != "aux")) {
            throw Failure{"line-error takes a port: host or aux"};
        }
        step.port = token->text == "host" ? Port::host : Port::aux;
        break;
    }
    case StepKind::touch_at:
        step.column = parser.number(0, 999, "a column and a row (0-999 each)");
        step.row = parser.number(0, 999, "a column and a row (0-999 each)");
        break;
    case StepKind::wait: {
        const Token* token = parser.next();
        if (token == nullptr) {
            throw Failure{"wait takes a duration (e.g. 500ms, 2s)"};
        }
        // Here limit is the length of the wait itself, so the script's time limit plays no part
        // and finish(), which would overwrite it, is not called below.
        step.limit = duration(*token);
        break;
    }
    case StepKind::expect_beep:
    case StepKind::press_break:
    case StepKind::expect_nothing_from_host:
    case StepKind::hang_up_host:
    case StepKind::hang_up_aux:
    case StepKind::close_point:
        break;
    }
    if (step.kind != StepKind::wait) {
        step.limit = parser.finish(step.kind);
    } else if (parser.next() != nullptr) {
        throw Failure{"unexpected words after wait's duration"};
    }
}

} // namespace

// Also decides which steps may carry `within`: finish() rejects it for a kind that falls to the
// default.
bool waits(StepKind kind) {
    switch (kind) {
    case StepKind::expect_screen:
    case StepKind::expect_host:
    case StepKind::expect_from_host:
    case StepKind::expect_stop:
    case StepKind::expect_beep:
    case StepKind::touch:
    case StepKind::touch_at:
    case StepKind::expect_drawn:
    case StepKind::expect_nothing_from_host:
        return true;
    default:
        return false;
    }
}

std::variant<std::vector<Step>, ScriptError> parse_script(std::string_view text) {
    std::vector<Step> steps;
    Duration limit = default_limit;
    int number = 0;
    while (!text.empty()) {
        // Counted before anything is skipped, so blank and comment lines keep the numbers true to
        // the script.
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // The min matters for a last line without a newline: end is then the size, and removing
        // end + 1 would go past the view.
        text.remove_prefix(std::min(end + 1, text.size()));
        try {
            std::vector<Token> words = tokens(line);
            if (words.empty()) {
                continue;
            }
            if (words.front().quoted) {
                throw Failure{"a step begins with its name, not a text"};
            }
            if (words.front().text == "time-limit") {
                if (words.size() != 2) {
                    throw Failure{"time-limit takes one duration (e.g. 20s)"};
                }
                // Steps already parsed hold their own copy of the limit, so this affects only the
                // lines below it.
                limit = duration(words[1]);
                continue;
            }
            const Command* command = nullptr;
            for (const Command& candidate : commands) {
                if (words.front().text == candidate.name) {
                    command = &candidate;
                }
            }
            if (command == nullptr) {
                throw Failure{"unknown step \"" + tp::escaped(words.front().text) + "\""};
            }
            Step step;
            step.kind = command->kind;
            step.line = number;
            std::string_view shown = line;
            // Cuts the CR of a CRLF line ending, which would otherwise show up as an escape in the
            // source.
            while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\r')) {
                shown.remove_suffix(1);
            }
            step.source = tp::escaped(shown);
            // words is moved from here on; the command lookup has to come before this.
            LineParser parser(std::move(words), limit);
            arguments(step, parser);
            steps.push_back(std::move(step));
        } catch (const Failure& failure) {
            return ScriptError{number, failure.message};
        }
    }
    return steps;
}

} // namespace tp::sim
