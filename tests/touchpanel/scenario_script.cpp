/*
 * Cuts one scenario line into words, strings and commas, and lets the interpreting code take them
 * from the front. LineReader moves a single index through the text, and each of its helpers leaves
 * the index just behind what it consumed. LineCursor steps through the finished tokens: take_if()
 * and take_comma() leave their place unchanged when the token does not fit, while the other
 * readers throw a ScenarioError that names the line.
 */
#include "tests/touchpanel/scenario_script.hpp"

#include "tp/escaped_bytes.hpp"

#include <cctype>
#include <fstream>
#include <string_view>

namespace tp::testing {
namespace {

class LineReader {
  public:
    LineReader(const std::string& file, int number, const std::string& text)
        : m_file(file), m_number(number), m_text(text) {}

    std::vector<Token> tokens() {
        std::vector<Token> found;
        while (skip_blanks()) {
            const char c = m_text[m_at];
            if (c == '#') {
                break;
            }
            if (c == ',') {
                ++m_at;
                found.push_back({Token::Kind::comma, ","});
            } else if (c == '"' || starts_repeat()) {
                // `"AB" 2*"C"` becomes the single token ABCC; a comma or a word in between would
                // start a new token.
                std::string joined = text();
                // Strings side by side are one string.
                while (skip_blanks() && (m_text[m_at] == '"' || starts_repeat())) {
                    joined += text();
                }
                found.push_back({Token::Kind::text, std::move(joined)});
            } else {
                const std::size_t start = m_at;
                // A '#' inside a word belongs to it, since a comment is recognised only where a
                // token would start. The first character is no blank, comma or quote, so the loop
                // always advances.
                while (m_at < m_text.size() &&
                       !std::isspace(static_cast<unsigned char>(m_text[m_at])) &&
                       m_text[m_at] != ',' && m_text[m_at] != '"') {
                    ++m_at;
                }
                found.push_back({Token::Kind::word, m_text.substr(start, m_at - start)});
            }
        }
        return found;
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        throw ScenarioError(m_file, m_number, what);
    }

    bool skip_blanks() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) {
            ++m_at;
        }
        return m_at < m_text.size();
    }

    // N*"..." : digits, a star, a quote.
    bool starts_repeat() const {
        std::size_t at = m_at;
        while (at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[at]))) {
            ++at;
        }
        // `3*"AB"` is a repeat, while `402` and `3*x` are not and are read as words.
        return at > m_at && at + 1 < m_text.size() && m_text[at] == '*' && m_text[at + 1] == '"';
    }

    std::string text() {
        std::size_t times = 1;
        // Called only at a quote or where starts_repeat() holds, so the first star found is the
        // one behind the digits. `0*"A"` gives an empty string.
        if (m_text[m_at] != '"') {
            const std::size_t star = m_text.find('*', m_at);
            times = std::stoul(m_text.substr(m_at, star - m_at));
            m_at = star + 1;
        }
        const std::string once = quoted();
        std::string repeated;
        for (std::size_t i = 0; i < times; ++i) {
            repeated += once;
        }
        return repeated;
    }

    std::string quoted() {
        std::string value;
        // The first step skips the opening quote. Reaching the end of the text, also right after a
        // backslash, leads to the failure below.
        for (++m_at; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '"') {
                ++m_at;
                return value;
            }
            if (c != '\\') {
                value += c;
                continue;
            }
            if (++m_at == m_text.size()) {
                break;
            }
            // A tab is the scenarios' own escape; the rest are the shared
            // form of escaped bytes.
            if (m_text[m_at] == 't') {
                value += '\t';
                continue;
            }
            const auto escape = unescape_one(std::string_view(m_text).substr(m_at));
            if (!escape) {
                fail(m_text[m_at] == 'x' ? std::string("\\x needs two hexadecimal digits")
                                         : std::string("unknown escape \\") + m_text[m_at]);
            }
            value += escape->byte;
            // The length counts from the character after the backslash: `\x41` uses three, of
            // which two are added here and the third by the loop.
            m_at += escape->length - 1;
        }
        fail("a string without its closing quote");
    }

    const std::string& m_file;
    int m_number;
    const std::string& m_text;
    std::size_t m_at = 0;
};

} // namespace

std::vector<Token> read_tokens(const std::string& file, int number, const std::string& text) {
    return LineReader(file, number, text).tokens();
}

bool LineCursor::take_if(std::string_view word) {
    // The kind is compared too, so a quoted "at" is never taken for the keyword.
    if (!done() && m_line.tokens[m_at].kind == Token::Kind::word &&
        m_line.tokens[m_at].value == word) {
        ++m_at;
        return true;
    }
    return false;
}

bool LineCursor::take_comma() {
    if (!done() && m_line.tokens[m_at].kind == Token::Kind::comma) {
        ++m_at;
        return true;
    }
    return false;
}

long LineCursor::number() {
    const std::string w = word();
    try {
        std::size_t used = 0;
        const long value = std::stol(w, &used);
        // The whole word must be used: for `12x` stol() returns 12 after two of three characters.
        // Words without a number and values too large for long throw and end in the same failure.
        if (used == w.size()) {
            return value;
        }
    } catch (const std::exception&) {
    }
    fail("a number, not " + w);
}

std::pair<int, int> LineCursor::position() {
    const int row = small_number();
    if (!take_comma()) {
        fail("a position written ROW,COLUMN");
    }
    return {row, small_number()};
}

std::vector<std::string> LineCursor::rest_of_words() {
    std::vector<std::string> words;
    while (!done()) {
        words.push_back(word());
    }
    return words;
}

void LineCursor::end() {
    if (!done()) {
        fail("more than expected: " + m_line.tokens[m_at].value);
    }
}

void LineCursor::fail(const std::string& what) const {
    throw ScenarioError(m_scenario.file, m_line.number, what + m_scenario.row_note());
}

std::string LineCursor::take(Token::Kind kind, const char* what) {
    // The kind is checked before the index moves, so every token read here lies inside the line.
    if (done() || m_line.tokens[m_at].kind != kind) {
        fail(std::string("expected ") + what);
    }
    return m_line.tokens[m_at++].value;
}

} // namespace tp::testing
