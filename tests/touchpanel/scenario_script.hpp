#pragma once
// Scenario files: conversations of the terminal written as data, read here
// and run by scenario_test.cpp. The format is described in
// scenarios/README.md; in short, a file holds cases, each a block of lines:
//
//   case relay: an 8-character auxiliary line goes to the host, then row 1
//   at 1 aux "TEMP+21C\r"
//   run
//   expect host "TEMP+21C\r"
//   expect row 1 "TEMP+21C"
//   expect order send "TEMP+21C\r", row 1 "TEMP+21C"
//
// A line is split into words, quoted strings and commas. Strings take the
// escapes \r \n \t \\ \" and \xHH; `N*"text"` repeats a string N times and
// strings side by side join into one. '#' begins a comment outside a string;
// a line that ends with a comma goes on on the next line.
//
// A case may end in a table: `rows`, then a line `| NAME | NAME |` naming
// the columns, then one `| cell | cell |` line per row. Each row is a case
// of its own, the case's lines with every `$NAME` replaced by the row's cell
// as written; its failures name the row. Reading fails with `ScenarioError`,
// which names the file and line (and the row).

#include <istream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp::testing {

struct Token {
    enum class Kind { word, text, comma };
    Kind kind = Kind::word;
    std::string value;
};

struct ScriptLine {
    int number = 0;
    std::string source; // the line as written, for failure messages
    std::vector<Token> tokens;
};

struct Scenario {
    std::string file;
    std::string name;
    int line = 0;                   // the case's line; for a table row, the row's line
    std::string row;                // a table row as written; empty for a case without a table
    std::vector<ScriptLine> script; // before `run`: the platform and the input
    std::vector<ScriptLine> expectations; // after `run`

    // "\n  in the row at line N: | ... |" for a table row, else nothing.
    std::string row_note() const;
};

class ScenarioError : public std::runtime_error {
  public:
    ScenarioError(const std::string& file, int line, const std::string& what)
        : std::runtime_error(file + ":" + std::to_string(line) + ": " + what) {}
    explicit ScenarioError(const std::string& message) : std::runtime_error(message) {}
};

// Reads every case of the file; an unreadable file or a malformed line is a
// ScenarioError.
std::vector<Scenario> read_scenarios(const std::string& path);
// The same for text already open; `file` names it in errors.
std::vector<Scenario> read_scenarios(std::istream& in, const std::string& file);

// The tokens of one line as written; a malformed string or escape is a
// ScenarioError at the line.
std::vector<Token> read_tokens(const std::string& file, int number, const std::string& text);

// One line's tokens, taken from the front; what does not fit is a
// ScenarioError at the line.
class LineCursor {
  public:
    LineCursor(const Scenario& scenario, const ScriptLine& line)
        : m_scenario(scenario), m_line(line) {}

    bool done() const { return m_at == m_line.tokens.size(); }
    bool next_is_text() const { return !done() && m_line.tokens[m_at].kind == Token::Kind::text; }
    // Takes the word when it comes next.
    bool take_if(std::string_view word);
    bool take_comma();
    std::string word() { return take(Token::Kind::word, "a word"); }
    std::string text() { return take(Token::Kind::text, "a quoted string"); }
    long number();
    int small_number() { return static_cast<int>(number()); }
    // ROW,COLUMN
    std::pair<int, int> position();
    std::vector<std::string> rest_of_words();
    // Fails when anything is left.
    void end();
    [[noreturn]] void fail(const std::string& what) const;

  private:
    std::string take(Token::Kind kind, const char* what);

    const Scenario& m_scenario;
    const ScriptLine& m_line;
    std::size_t m_at = 0;
};

} // namespace tp::testing
