#pragma once
// The setup tool's console: an 80x25 screen drawn with ECMA-48 on standard
// output and keys read from standard input, both the operator's terminal.
//
// While a `ConsoleScreen` lives, the keyboard is in a no-echo,
// non-canonical mode (signal keys stay on, so Ctrl+C still ends the tool)
// and the cursor is hidden; the destructor puts the keyboard's settings back,
// clears the screen and shows the cursor again at its top. Every text is
// drawn escaped (no byte of a port or a device name reaches the terminal
// raw) and cut at column 80. `key` waits at most the time given.

#include "tp/keyboard_mode.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

class ConsoleScreen {
  public:
    ConsoleScreen(int keyboard_fd, int screen_fd);
    ~ConsoleScreen();
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;

    // Draws the rows (row 1 first) over a cleared screen.
    void draw(const std::vector<std::string>& rows);
    // The next key typed within `timeout_ms`, nothing otherwise.
    std::optional<char> key(int timeout_ms);
    int keyboard_fd() const { return m_keyboard; }

  private:
    int m_keyboard;
    int m_screen;
    tp::KeyboardMode m_mode;
};

// `text` escaped as every program quotes outside bytes (tp/escaped_bytes.hpp)
// and cut to `width` columns, never inside an escape.
std::string screen_text(std::string_view text, std::size_t width = 80);

} // namespace setup
