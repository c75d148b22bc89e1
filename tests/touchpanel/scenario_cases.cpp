// A scenario file's lines gathered into cases; a case that ends in a table
// becomes one case per row, its lines read again with the row's cells in
// them. The lines' tokens come from scenario_script.cpp.

#include "tests/touchpanel/scenario_script.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace tp::testing {
namespace {

// Turns the text of a scenario file into a list of Scenario values. read_scenarios tokenizes the
// lines, joins those that end in a comma, opens a CaseBlock at each `case` line and passes the
// lines that follow to its add. Once the input is used up, each block is expanded: a plain case
// gives one Scenario, a case with a table gives one per row, made by putting the cells into the
// source text and tokenizing it again. Either way the lines are then split at `run` into script
// and expectations. The table has to pass check_table before any row is filled in, because the
// filling looks up column names without checking them. Faults are thrown as ScenarioError.
bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Only blanks and tabs are dropped. A text of nothing else returns early, since substr would throw
// when given npos as its start.
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool is_table_line(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first != std::string::npos && text[first] == '|';
}

// The cells of `| a | "b|c" | d |` as written, blanks around them dropped;
// a bar inside a quoted string is text, '#' outside one begins a comment.
std::vector<std::string> table_cells(const std::string& file, int number, const std::string& text) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    // Starts behind the first bar, so the text has to be one that is_table_line accepted.
    for (std::size_t at = text.find('|') + 1; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            cell += c;
            // The character after a backslash is copied unexamined, so \" does not close the
            // string.
            if (c == '\\' && at + 1 < text.size()) {
                cell += text[++at];
            } else if (c == '"') {
                quoted = false;
            }
        } else if (c == '#') {
            break;
        } else if (c == '|') {
            cells.push_back(trimmed(cell));
            cell.clear();
        } else {
            // The quote itself stays in the cell, so a quoted cell is still a quoted string once
            // it is put into a line.
            quoted = c == '"';
            cell += c;
        }
    }
    // Each closing bar empties cell, so anything left was never closed. An unclosed string ends
    // here too: in `| a | "b |` the last bar counts as text and `"b |` remains.
    if (!trimmed(cell).empty()) {
        throw ScenarioError(file, number, "a table line ends with |");
    }
    for (const std::string& each : cells) {
        // A cell written as "" passes, because its two quotes are kept.
        if (each.empty()) {
            throw ScenarioError(file, number, "an empty cell");
        }
    }
    return cells;
}

// The column names `$NAME` refers to in a line of a table's case.
std::vector<std::string> references(const std::string& text) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
        // A $ without a letter behind it is ordinary text, as in $5. The name runs on as far as
        // letters, digits and _ go, so $Xa refers to Xa and not to X.
        if (text[at] == '$' && std::isalpha(static_cast<unsigned char>(text[at + 1])) != 0) {
            std::size_t end = at + 1;
            while (end < text.size() && is_word_char(text[end])) {
                ++end;
            }
            names.push_back(text.substr(at + 1, end - at - 1));
            // Steps back by one because the loop's own ++at follows.
            at = end - 1;
        }
    }
    return names;
}

// Cells belong to columns by position: cells[i] is the value for columns[i], and add_table_line
// refuses a row of any other length.
struct TableRow {
    int number = 0;
    std::string source;
    std::vector<std::string> cells;
};

// One case as written: its lines and, when it ends in a table, the table.
struct CaseBlock {
    std::string file;
    ScriptLine header; // the `case` line
    std::string name;
    std::vector<ScriptLine> lines;
    int rows_line = 0; // the `rows` line; 0 for a case without a table
    // Empty until the first table line is read, which is how add_table_line tells the heading from
    // a row.
    std::vector<std::string> columns;
    std::vector<TableRow> rows;

    [[noreturn]] void fail(int number, const std::string& what) const {
        throw ScenarioError(file, number, what);
    }

    // A line of the case's own; a `rows` line; or a line of its table.
    void add(ScriptLine line) {
        // Needs a line with at least one token; read_scenarios drops the others before calling
        // add.
        const Token& first = line.tokens.front();
        if (is_table_line(line.source)) {
            // Line numbers start at 1, so rows_line also serves as the flag that the table has
            // begun.
            if (rows_line == 0) {
                fail(line.number, "a table line without rows before it");
            }
            add_table_line(line);
        } else if (rows_line != 0) {
            fail(line.number, "after rows only table lines, up to the next case");
        } else if (first.kind == Token::Kind::word && first.value == "rows") {
            if (line.tokens.size() != 1) {
                fail(line.number, "rows stands alone; the first table line names the columns");
            }
            rows_line = line.number;
        } else {
            lines.push_back(std::move(line));
        }
    }

    void add_table_line(const ScriptLine& line) {
        std::vector<std::string> cells = table_cells(file, line.number, line.source);
        if (cells.empty()) {
            fail(line.number, "a table line without cells");
        }
        if (!columns.empty()) {
            if (cells.size() != columns.size()) {
                fail(line.number, "a row of " + std::to_string(cells.size()) +
                                      " cells in a table of " + std::to_string(columns.size()) +
                                      " columns");
            }
            rows.push_back({line.number, trimmed(line.source), std::move(cells)});
            return;
        }
        for (const std::string& column : cells) {
            // column[0] exists because table_cells rejects empty cells. The accepted form is the
            // one references can read after a $; a column named otherwise could never be referred
            // to.
            if (!std::isalpha(static_cast<unsigned char>(column[0])) ||
                !std::all_of(column.begin(), column.end(), is_word_char)) {
                fail(line.number, "a column name of letters, digits and _, not " + column);
            }
            // The count includes the column itself, so a name used once gives 1.
            if (std::count(cells.begin(), cells.end(), column) > 1) {
                fail(line.number, "column " + column + " named twice");
            }
        }
        columns = std::move(cells);
    }

    // The table's own faults: a row or column missing, a reference to no
    // column, a column no line uses, rows that would share one name.
    void check_table() const {
        if (columns.empty() || rows.empty()) {
            fail(rows_line, "a table without rows");
        }
        std::vector<std::string> used;
        const auto note = [&](const std::string& text, int number) {
            for (std::string& column : references(text)) {
                if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
                    fail(number, "no column " + column + " in the table");
                }
                used.push_back(std::move(column));
            }
        };
        // The name is noted before the lines, while used is still empty, so the next check sees
        // the references of the name alone. Noting the lines first would let a case through whose
        // rows all share a name.
        note(name, header.number);
        if (used.empty()) {
            fail(header.number,
                 "the case of a table names no column, so its rows would share a name");
        }
        for (const ScriptLine& line : lines) {
            note(line.source, line.number);
        }
        for (const std::string& column : columns) {
            if (std::find(used.begin(), used.end(), column) == used.end()) {
                fail(rows_line, "column " + column + " is used nowhere in the case");
            }
        }
    }

    // `text` with every $NAME replaced by the row's cell as written.
    std::string filled(const std::string& text, const TableRow& row) const {
        std::string out;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] == '$' && at + 1 < text.size() &&
                std::isalpha(static_cast<unsigned char>(text[at + 1])) != 0) {
                std::size_t end = at + 1;
                while (end < text.size() && is_word_char(text[end])) {
                    ++end;
                }
                const auto column =
                    std::find(columns.begin(), columns.end(), text.substr(at + 1, end - at - 1));
                // The column is always found, since check_table has already rejected unknown
                // names. The cell goes straight to out and is not scanned again, so a $ inside a
                // cell stays as written.
                out += row.cells[static_cast<std::size_t>(column - columns.begin())];
                at = end - 1;
            } else {
                out += text[at];
            }
        }
        return out;
    }

    // A line of the case read again with the row's cells in it; each piece
    // of a line that went on over several is read on its own, as at first.
    ScriptLine filled_line(const ScriptLine& line, const TableRow& row,
                           const std::string& row_note) const {
        ScriptLine result{line.number, filled(line.source, row), {}};
        std::size_t from = 0;
        // With <= the last piece is read even when it is empty. For "a,\nb", of size 4, the pieces
        // start at 0 and 3; then from becomes 5 and the loop ends. number rises with each piece,
        // so an error names the line the piece stood on.
        for (int number = line.number; from <= result.source.size(); ++number) {
            const std::size_t end = std::min(result.source.find('\n', from), result.source.size());
            try {
                for (Token& token :
                     read_tokens(file, number, result.source.substr(from, end - from))) {
                    result.tokens.push_back(std::move(token));
                }
            } catch (const ScenarioError& error) {
                // The caught message is passed on whole with the row added, because the same line
                // may be valid with the cells of another row.
                throw ScenarioError(error.what() + row_note);
            }
            from = end + 1;
        }
        return result;
    }

    std::vector<Scenario> scenarios() const {
        if (rows_line == 0) {
            return {scenario(Scenario{file, name, header.number, {}, {}, {}}, lines)};
        }
        check_table();
        std::vector<Scenario> found;
        for (const TableRow& row : rows) {
            // Takes the number of the row rather than of the case line, so a failure leads to the
            // row that caused it.
            Scenario each{file, filled(name, row), row.number, row.source, {}, {}};
            std::vector<ScriptLine> filled_lines;
            for (const ScriptLine& line : lines) {
                filled_lines.push_back(filled_line(line, row, each.row_note()));
            }
            // each is moved only here, after the loop above has finished using its row_note.
            found.push_back(scenario(std::move(each), std::move(filled_lines)));
        }
        return found;
    }

    // The lines before `run` script the platform, the lines after it expect.
    Scenario scenario(Scenario result, std::vector<ScriptLine> body) const {
        bool after_run = false;
        // Adds the row to the message for a table's case; for a plain case row_note is empty and
        // the message stays as it is.
        const auto fail_here = [&](int number, const std::string& what) {
            fail(number, what + result.row_note());
        };
        for (ScriptLine& line : body) {
            // A filled line has been tokenized afresh, so its tokens are checked again here before
            // front() is used.
            if (line.tokens.empty()) {
                continue;
            }
            const std::string& first = line.tokens.front().value;
            if (first == "run") {
                if (after_run) {
                    fail_here(line.number, "a second run in one case");
                }
                after_run = true;
            } else if (first == "expect") {
                if (!after_run) {
                    fail_here(line.number, "an expectation before the run");
                }
                result.expectations.push_back(std::move(line));
            } else if (after_run) {
                fail_here(line.number, "input after the run");
            } else {
                result.script.push_back(std::move(line));
            }
        }
        // A missing run ends here as well, because no expectation is accepted before one.
        if (result.expectations.empty()) {
            fail_here(header.number, "a case without run and expectations");
        }
        return result;
    }
};

} // namespace

// For a table's case, line is the number of the row. The note begins with a line break so that it
// can be appended directly to a message.
std::string Scenario::row_note() const {
    return row.empty() ? std::string()
                       : "\n  in the row at line " + std::to_string(line) + ": " + row;
}

std::vector<Scenario> read_scenarios(std::istream& in, const std::string& file) {
    std::vector<CaseBlock> cases;
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
        ScriptLine line{number, text, read_tokens(file, number, text)};
        // A line ending with a comma goes on on the next one.
        while (!line.tokens.empty() && line.tokens.back().kind == Token::Kind::comma &&
               std::getline(in, text)) {
            // Keeps number in step with the lines actually read, while line.number stays at the
            // first. A line at 5 continued on 6 is reported as 5, and the next one is 7.
            ++number;
            // The line break is kept because filled_line splits the source at it to read the
            // pieces separately again.
            line.source += "\n" + text;
            for (Token& token : read_tokens(file, number, text)) {
                // The loop condition looks at the last token gathered so far, so a continuation
                // without tokens leaves the comma last and the line goes on further.
                line.tokens.push_back(std::move(token));
            }
        }
        if (line.tokens.empty()) {
            continue;
        }
        const Token& first = line.tokens.front();
        if (first.kind == Token::Kind::word && first.value == "case") {
            // The name is the rest of the source as written, not its tokens, so $NAME references
            // survive in it. It is copied out before line is moved into the new block.
            std::string name = line.source.substr(line.source.find("case") + 4);
            name.erase(0, name.find_first_not_of(' '));
            cases.push_back({file, std::move(line), std::move(name), {}, 0, {}, {}});
        } else if (cases.empty()) {
            throw ScenarioError(file, number, "a line before the first case");
        } else {
            cases.back().add(std::move(line));
        }
    }
    if (cases.empty()) {
        throw ScenarioError(file, 0, "no case in the file");
    }
    std::vector<Scenario> scenarios;
    // Expansion starts only after the whole input has been read, so a fault in the layout of a
    // later case is reported before one in an earlier case's table or run order.
    for (const CaseBlock& block : cases) {
        for (Scenario& scenario : block.scenarios()) {
            scenarios.push_back(std::move(scenario));
        }
    }
    return scenarios;
}

std::vector<Scenario> read_scenarios(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        // Without this check an unreadable file would look like an empty one and be reported as
        // having no case.
        throw ScenarioError(path, 0, "cannot read the scenario file");
    }
    return read_scenarios(in, path);
}

} // namespace tp::testing
