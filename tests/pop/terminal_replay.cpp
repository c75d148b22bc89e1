/*
 * Interprets rendered output byte by byte and builds the grid a terminal would show, or stops at
 * the first thing it does not accept. Replayer::run checks the enclosing save and restore, then
 * hands each position to escape or glyph, which move m_pos forward and share the cursor in m_row
 * and m_column. The other functions convert between UTF-8 and code points, so that tests can
 * compare rows as text.
 */
#include "tests/pop/terminal_replay.hpp"

#include "pop/glyph_width.hpp"
#include "pop/utf8.hpp"

#include <cstddef>

namespace pop_test {
namespace {

// Good for one run only, since position, cursor and grid are not reset. It keeps a view, so the
// bytes must outlive it.
class Replayer {
  public:
    Replayer(std::string_view bytes, char32_t fill) : m_bytes(bytes) {
        for (auto& row : m_replay.grid) {
            row.assign(80, fill);
        }
    }

    Replay run() {
        if (!m_bytes.starts_with("\0337") || !m_bytes.ends_with("\0338")) {
            return fail(0, "output does not start with ESC 7 and end with ESC 8");
        }
        m_pos = 2;
        // The two checks above cannot overlap, so there are at least four bytes here and the
        // subtraction cannot wrap. The closing ESC 8 stays outside the loop; one found earlier is
        // refused by escape.
        const std::size_t end = m_bytes.size() - 2;
        while (m_pos < end) {
            // Both functions return false only after fail has filled in the error, so m_replay can
            // be returned as it is.
            if (!(m_bytes[m_pos] == '\x1b' ? escape(end) : glyph(end))) {
                return m_replay;
            }
        }
        m_replay.ok = true;
        return m_replay;
    }

  private:
    Replay fail(std::size_t at, const std::string& why) {
        m_replay.ok = false;
        m_replay.error = why + " at byte " + std::to_string(at);
        return m_replay;
    }

    bool escape(std::size_t end) {
        const std::size_t start = m_pos;
        const std::string_view rest = m_bytes.substr(start, end - start);
        if (rest.starts_with("\x1b[0m")) {
            m_pos += 4;
            return true;
        }
        int row = 0;
        int column = 0;
        // Starts behind ESC and the bracket. For "\x1b[2;1H" number leaves i at 3 on the
        // semicolon, reads the column from 4 and stops at 5 on the H, so m_pos moves on by 6.
        std::size_t i = 2;
        if (!rest.starts_with("\x1b[") || !number(rest, i, row) || i >= rest.size() ||
            rest[i] != ';' || !number(rest, ++i, column) || i >= rest.size() || rest[i] != 'H') {
            fail(start, "escape sequence that is not SGR 0 or CUP");
            return false;
        }
        if (row < 1 || row > 25 || column < 1 || column > 80) {
            fail(start, "cursor position outside the screen");
            return false;
        }
        m_row = row;
        m_column = column;
        m_pos += i + 1;
        return true;
    }

    // Reads at most three digits, so the value cannot overflow; a fourth digit is left for the
    // caller, which finds it where a semicolon or H should be and fails. No digit at all is also a
    // failure, so positions with omitted numbers are refused.
    static bool number(std::string_view s, std::size_t& i, int& value) {
        const std::size_t first = i;
        value = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - first < 3) {
            value = value * 10 + (s[i] - '0');
            ++i;
        }
        return i > first;
    }

    bool glyph(std::size_t end) {
        // Cuts off the closing ESC 8 but keeps the start, so that m_pos remains an offset into the
        // whole output.
        const pop::DecodedChar c = pop::decode_utf8(m_bytes.substr(0, end), m_pos);
        if (!c.valid || !pop::is_single_cell(c.code_point)) {
            fail(m_pos, "a byte that is not a single-cell glyph");
            return false;
        }
        // Row 0 means that no position has been set yet, since escape accepts only rows from 1.
        if (m_row == 0) {
            fail(m_pos, "a glyph before any cursor position");
            return false;
        }
        if (m_column > 80) {
            fail(m_pos, "a glyph past column 80");
            return false;
        }
        m_replay.grid[static_cast<std::size_t>(m_row - 1)][static_cast<std::size_t>(m_column - 1)] =
            c.code_point;
        // After column 80 this becomes 81, which is no error in itself: only another glyph without
        // a new position is.
        ++m_column;
        m_pos += c.length;
        return true;
    }

    std::string_view m_bytes;
    std::size_t m_pos = 0;
    int m_row = 0;
    int m_column = 0;
    Replay m_replay;
};

} // namespace

Replay replay(std::string_view output, char32_t fill) {
    return Replayer(output, fill).run();
}

std::string row_utf8(const Grid& grid, int r) {
    return encoded(grid[static_cast<std::size_t>(r - 1)]);
}

std::u32string decoded(std::string_view utf8) {
    std::u32string out;
    // Relies on decode_utf8 giving a length of at least 1 for broken bytes too; with 0 the loop
    // would not end.
    for (std::size_t i = 0; i < utf8.size();) {
        const pop::DecodedChar c = pop::decode_utf8(utf8, i);
        out += c.code_point;
        i += c.length;
    }
    return out;
}

std::string encoded(std::u32string_view text) {
    std::string out;
    for (const char32_t c : text) {
        tp::append_utf8(out, c);
    }
    return out;
}

} // namespace pop_test
