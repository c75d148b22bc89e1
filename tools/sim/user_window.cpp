/*
 * Takes over the user's terminal window to show the sim's screen and, when interactive, to turn
 * its raw bytes into key, click and keyboard inputs. The constructor switches the window's modes
 * and the destructor undoes them, so the object's lifetime is the time the window is borrowed.
 * draw and log share a changed flag that decides whether a repaint is due. take_input keeps the
 * tail of a cut escape sequence in m_pending, so its calls must see the bytes in order.
 */
#include "tools/sim/user_window.hpp"

#include "tools/harness/posix_io.hpp"
#include "tools/harness/touch_keys.hpp"
#include "tp/write_all.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>

namespace tp::sim {

namespace {

using namespace std::chrono_literals;

constexpr auto redraw_every = 40ms;
// Bounds what is held back: an escape sequence still unfinished after this many bytes is thrown
// away instead of waiting for its end.
constexpr std::size_t longest_escape = 32;

void write_out(std::string_view bytes) {
    tp::write_all(STDOUT_FILENO, bytes, 1000ms);
}

// "b;x;y" of an SGR mouse report.
bool mouse_fields(std::string_view text, int& button, int& x, int& y) {
    // "0;12;5" sets button 0, x 12 and y 5. The outputs may be partly written when the text turns
    // out to be malformed, so they count only if the result is true.
    int* fields[] = {&button, &x, &y};
    for (int i = 0; i < 3; ++i) {
        const auto [end, error] =
            std::from_chars(text.data(), text.data() + text.size(), *fields[i]);
        if (error != std::errc()) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        if (i < 2) {
            if (!text.starts_with(';')) {
                return false;
            }
            text.remove_prefix(1);
        }
    }
    return text.empty();
}

} // namespace

std::vector<WindowInput> parse_window_input(std::string& pending, std::string_view bytes) {
    std::vector<WindowInput> inputs;
    std::string text = pending + std::string(bytes);
    pending.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\x1b') {
            // CSI: ESC [ parameters final. A mouse report is ESC [ < b;x;y M|m.
            std::size_t end = i + 1;
            // An ESC followed by anything but '[' is dropped together with that one byte. An ESC
            // that ends the read waits in pending, because the next byte decides which of the two
            // it is.
            if (end < text.size() && text[end] == '[') {
                ++end;
                // Stops at the final byte, 0x40 to 0x7E. '[' lies in that range but is not taken
                // as final, so "ESC [ [ A" is dropped whole rather than leaving a stray A that
                // would touch a key.
                while (end < text.size() && end - i < longest_escape &&
                       !(text[end] >= 0x40 && text[end] <= 0x7E && text[end] != '[')) {
                    ++end;
                }
            }
            if (end >= text.size()) {
                if (text.size() - i < longest_escape) {
                    pending = text.substr(i); // the rest comes with the next read
                }
                break;
            }
            const std::string_view sequence = std::string_view(text).substr(i, end - i + 1);
            int button = 0;
            int x = 0;
            int y = 0;
            // The three leading bytes and the final one are cut off, hence size minus 4. Buttons
            // above 3 carry modifier, motion or wheel bits in the SGR coding, so a wheel turn (64)
            // gives no input.
            if (sequence.size() > 4 && sequence.substr(0, 3) == "\x1b[<" &&
                mouse_fields(sequence.substr(3, sequence.size() - 4), button, x, y) &&
                (button & ~3) == 0) {
                // A release counts for buttons 0 to 3 and at any position, so a finger put down on
                // the panel is lifted even when the pointer has left it.
                if (sequence.back() == 'm') {
                    inputs.push_back({WindowInput::Kind::up});
                } else if (button == 0 && x >= 1 && x <= ScreenModel::columns && y >= 1 &&
                           y <= ScreenModel::rows) {
                    inputs.push_back({WindowInput::Kind::down, 0, {x, y}});
                }
            }
            i = end + 1;
            continue;
        }
        if (const auto cell = harness::key_cell(c)) {
            // toupper is undefined for negative values, hence the cast to unsigned char first.
            inputs.push_back({WindowInput::Kind::key_touch,
                              static_cast<char>(std::toupper(static_cast<unsigned char>(c))),
                              *cell});
        } else {
            inputs.push_back({WindowInput::Kind::keyboard, 0, {}, std::string(1, c)});
        }
        ++i;
    }
    return inputs;
}

UserWindow::UserWindow(WindowUse use) : m_use(use) {
    // When standard input is no terminal, tcgetattr fails, nothing is changed and the destructor
    // has nothing to restore.
    if (interactive() && ::tcgetattr(STDIN_FILENO, &m_saved) == 0) {
        termios raw = m_saved;
        ::cfmakeraw(&raw);
        // With both at 0, a read of the terminal returns at once with whatever is there, so
        // polling the keyboard does not hold up the sim.
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        m_keyboard_saved = true;
    }
    write_out(interactive() ? "\x1b[?1049h\x1b[?25l\x1b[?1000h\x1b[?1006h"
                            : "\x1b[?1049h\x1b[?25l");
}

UserWindow::~UserWindow() {
    // Switched off in the reverse order of the constructor; the alternate screen goes last, which
    // brings the user's earlier text back.
    write_out(interactive() ? "\x1b[?1006l\x1b[?1000l\x1b[?25h\x1b[?1049l"
                            : "\x1b[?25h\x1b[?1049l");
    if (m_keyboard_saved) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &m_saved);
    }
}

void UserWindow::log(const std::string& line) {
    m_log.push_back(line);
    if (m_log.size() > 50) {
        m_log.pop_front();
    }
    m_log_changed = true;
}

void UserWindow::draw(const ScreenModel& screen) {
    const auto now = std::chrono::steady_clock::now();
    // A call that comes too soon leaves the change marks alone, so the change is not lost: the
    // next call after the interval draws it.
    if ((screen.changes() == m_drawn_changes && !m_log_changed) ||
        now - m_last_draw < redraw_every) {
        return;
    }
    m_drawn_changes = screen.changes();
    m_log_changed = false;
    m_last_draw = now;
    winsize size{};
    const int window_rows =
        ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 25;
    std::string out = "\x1b[H";
    for (int row = 1; row <= ScreenModel::rows && row <= window_rows; ++row) {
        out += screen.row(row) + "\x1b[K";
        // No line break after the window's bottom row, as it would scroll the top row away.
        if (row < window_rows) {
            out += "\r\n";
        }
    }
    // The conversation below the screen, when the window has the rows.
    const int spare = window_rows - ScreenModel::rows - 1;
    if (spare > 0) {
        out += "\x1b[K" + std::string(ScreenModel::columns, '-') + "\r\n";
        // One spare row goes to the rule. If the screen has 25 rows and the window 40, spare is
        // 14: the rule, up to 13 log lines, and the last row left for the cursor, so the final
        // line break does not scroll.
        const std::size_t shown = std::min(m_log.size(), static_cast<std::size_t>(spare - 1));
        for (std::size_t i = m_log.size() - shown; i < m_log.size(); ++i) {
            // Cut to the window's width, since a wrapped line would take a second row and upset
            // the count above.
            out += "\x1b[K" + m_log[i].substr(0, size.ws_col > 0 ? size.ws_col : 80) + "\r\n";
        }
        out += "\x1b[J";
    }
    write_out(out);
}

std::vector<WindowInput> UserWindow::take_input() {
    const harness::ReadResult got = harness::read_some(STDIN_FILENO);
    return parse_window_input(m_pending, got.bytes);
}

} // namespace tp::sim
