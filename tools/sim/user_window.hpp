#pragma once
// UserWindow: the user's own terminal window, for --show and --interactive.
//
// --show mirrors the sim's screen model there (on the alternate screen, the
// cursor hidden, redrawn at most 25 times a second), with the last lines of
// the conversation below it when the window has the rows. --interactive
// also takes the window's keyboard (raw, no echo) and mouse clicks (SGR
// mouse reports): keys 1 0 4 5 8 9 C A X (either case) touch that key for a
// moment, a click puts a finger on the panel at the cell clicked and the
// button's release lifts it; every other key, Ctrl+C (the break key) among
// them, goes to the terminal's keyboard. The window's modes and settings are
// put back when the object goes.

#include "tools/harness/simulated_panel.hpp"
#include "tools/sim/screen_model.hpp"

#include <termios.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace tp::sim {

struct WindowInput {
    enum class Kind { key_touch, down, up, keyboard } kind = Kind::keyboard;
    char key = 0;
    harness::Cell cell{};
    std::string bytes{};
};

// Cuts what the window's keyboard sent into inputs; pure. `pending` keeps
// an escape sequence that the read cut in two.
std::vector<WindowInput> parse_window_input(std::string& pending, std::string_view bytes);

// What the window is for: the screen mirrored only (--show), or the
// operator's keys and clicks taken from it as well (--interactive).
enum class WindowUse { show, interactive };

class UserWindow {
  public:
    explicit UserWindow(WindowUse use);
    ~UserWindow();
    UserWindow(const UserWindow&) = delete;
    UserWindow& operator=(const UserWindow&) = delete;

    bool interactive() const { return m_use == WindowUse::interactive; }
    void draw(const ScreenModel& screen);
    void log(const std::string& line);
    std::vector<WindowInput> take_input();

  private:
    WindowUse m_use;
    bool m_keyboard_saved = false;
    termios m_saved{};
    std::uint64_t m_drawn_changes = ~std::uint64_t{0};
    bool m_log_changed = true;
    std::chrono::steady_clock::time_point m_last_draw{};
    std::deque<std::string> m_log;
    std::string m_pending;
};

} // namespace tp::sim
