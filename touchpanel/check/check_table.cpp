/*
 * Collects check results as escaped rows and lays them out as text in fixed columns. `render` pads
 * the first two columns, folds the last one under itself and counts the failing rows for the
 * summary line. Nothing is printed here; the caller gets the string.
 */
#include "touchpanel/check/check_table.hpp"

#include "tp/escaped_bytes.hpp"

#include <algorithm>

namespace tp {

namespace {

constexpr std::size_t width = 79;
constexpr std::size_t status_width = 6;
constexpr std::size_t what_width = 16;
// The column where the findings start: 6 + 16 = 22, which leaves 79 - 22 = 57 characters for their
// text.
constexpr std::size_t indent = status_width + what_width;

// `text` folded at blanks into lines of at most `room` characters (a word
// longer than that stands on a line of its own), each line but the first
// indented to the column.
std::string folded(std::string_view text, std::size_t room, std::size_t column) {
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The 1 is the blank before the word. With room for 10, "abc defg hij" breaks before
        // "hij", as 8 + 1 + 3 = 12. The test on `line` keeps an overlong first word from leaving
        // an empty line above it.
        if (line > 0 && line + 1 + word.size() > room) {
            out += '\n' + std::string(column, ' ');
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out;
}

std::string padded(std::string_view text, std::size_t size) {
    std::string out(text);
    // At least one blank follows even a text that fills its column: 16 characters in a column of
    // 16 become 17.
    out.resize(std::max(size, out.size() + 1), ' ');
    return out;
}

} // namespace

void CheckTable::add(Holds holds, std::string_view what, std::string_view found,
                     std::string_view fix) {
    m_rows.push_back(CheckRow{holds, escaped(what), escaped(found), escaped(fix)});
}

bool CheckTable::all_hold() const {
    // True for a table without rows as well.
    return std::all_of(m_rows.begin(), m_rows.end(),
                       [](const CheckRow& row) { return row.holds == Holds::yes; });
}

std::string CheckTable::render() const {
    std::string out = "touchpanel --check: what the terminal needs, as it would find it now\n";
    std::size_t failing = 0;
    for (const CheckRow& row : m_rows) {
        out += padded(row.holds == Holds::yes ? "ok" : "FAIL", status_width);
        out += padded(row.what, what_width);
        out += folded(row.found, width - indent, indent) + '\n';
        if (row.holds == Holds::no) {
            ++failing;
            if (!row.fix.empty()) {
                // The advice starts under the second column, so it has more room than the
                // findings: 79 - 6 = 73 characters.
                out += std::string(status_width, ' ') +
                       folded("fix: " + row.fix, width - status_width, status_width) + '\n';
            }
        }
    }
    out += failing == 0 ? "everything holds: the terminal can start\n"
                        : std::to_string(failing) + " of " + std::to_string(m_rows.size()) +
                              " checks do not hold\n";
    return out;
}

} // namespace tp
