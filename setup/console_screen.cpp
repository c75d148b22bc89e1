/*
 * Draws whole screens and reads single key bytes on a terminal it holds for the object's lifetime.
 * draw composes a full screen in one string before writing it, passing each row through
 * screen_text.
 */
#include "setup/console_screen.hpp"

#include "tp/escaped_bytes.hpp"
#include "tp/retry_eintr.hpp"
#include "tp/write_all.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdio>

namespace setup {

ConsoleScreen::ConsoleScreen(int keyboard_fd, int screen_fd)
    : m_keyboard(keyboard_fd), m_screen(screen_fd), m_mode(keyboard_fd) {
    tp::write_all(m_screen, "\x1b[?25l");
}

ConsoleScreen::~ConsoleScreen() {
    tp::write_all(m_screen, "\x1b[H\x1b[2J\x1b[?25h");
}

void ConsoleScreen::draw(const std::vector<std::string>& rows) {
    std::string out = "\x1b[H\x1b[2J";
    // Each row gets its own cursor position, so no line feed is sent that could scroll at row 25.
    for (std::size_t i = 0; i < rows.size() && i < 25; ++i) {
        std::array<char, 16> move{};
        std::snprintf(move.data(), move.size(), "\x1b[%zu;1H", i + 1);
        out += move.data() + screen_text(rows[i]);
    }
    tp::write_all(m_screen, out);
}

// A timeout, an error and end of input all give nullopt. An arrow key sent as ESC [ A arrives as
// three keys.
std::optional<char> ConsoleScreen::key(int timeout_ms) {
    pollfd wanted{m_keyboard, POLLIN, 0};
    if (tp::retry_eintr([&] { return ::poll(&wanted, 1, timeout_ms); }) <= 0) {
        return std::nullopt;
    }
    char byte = 0;
    if (tp::retry_eintr([&] { return ::read(m_keyboard, &byte, 1); }) != 1) {
        return std::nullopt;
    }
    return byte;
}

// With 78 of 80 columns filled, a four-column escape does not fit and ends the text at 78, even if
// a later byte would fit.
std::string screen_text(std::string_view text, std::size_t width) {
    std::string out;
    for (const char c : text) {
        const std::string piece = tp::escaped(std::string_view(&c, 1));
        if (out.size() + piece.size() > width) {
            break;
        }
        out += piece;
    }
    return out;
}

} // namespace setup
