#pragma once
// The console on Linux: the screen is a terminal on standard output (an
// ECMA-48 terminal in UTF-8), the keyboard its standard input.
//
// At construction, when the keyboard is a terminal, its settings are saved
// and it is switched to no echo and non-canonical input (one byte at a
// time); ISIG stays on, so Ctrl+C still raises SIGINT, the break key, while
// the quit and suspend characters (Ctrl+\, Ctrl+Z) are switched off and so
// is output flow control (Ctrl+S, Ctrl+Q): they are plain keys. The
// saved settings are put back by the destructor, and on the ways out that
// skip it as linux/restore_at_exit.hpp says. `update` renders the model
// (renderer.hpp) and writes the bytes with a full-write loop; a screen that
// cannot be written (hung up, a closed pipe) loses the output, which is no
// fault. A terminate request ends a write that blocks (output stopped, a
// reader that stopped reading); from then on the console's writes, the
// hand-back included, get `exit_write_grace` in all and drop what does not
// go out by then, so the terminal always ends.
// The destructor hands the screen back: scroll region reset, cursor at the
// start of the row below the output, cursor visible.
//
// Around a command the keyboard gets the user's own settings (`hand_over`)
// but still without echo, quit, suspend or flow control, so keys typed while
// a screen is drawn do not appear on it and Ctrl+C reaches the command as the
// break key; our mode again afterwards (`take_back`). `ask_cursor` sends ESC [ 6 n
// when keyboard and screen are terminals and waits up to 200 ms for the
// answer, skipping other bytes; no answer, a terminate request, or no
// terminal gives nullopt. Input waiting before the query (keys typed during
// the command, a late answer to an earlier query) is thrown away first.
// `forget` tells the renderer that someone else drew.
//
// The keyboard and screen descriptors are normally 0 and 1; they are not
// owned and not closed.

#include "touchpanel/channels/console_model.hpp"
#include "touchpanel/channels/linux/restore_at_exit.hpp"
#include "touchpanel/channels/linux/wait.hpp"
#include "touchpanel/channels/renderer.hpp"

#include <termios.h>

#include <chrono>
#include <optional>

namespace tp {

class LinuxConsole {
  public:
    static constexpr int cursor_reply_ms = 200;
    // The cursor position report request (DSR 6); the answer is ESC [ row ; column R.
    static constexpr const char* cursor_query = "\x1b[6n";
    static constexpr std::chrono::seconds exit_write_grace{2};

    LinuxConsole(int keyboard_fd, int screen_fd, LinuxWait& wait);
    LinuxConsole(const LinuxConsole&) = delete;
    LinuxConsole& operator=(const LinuxConsole&) = delete;
    ~LinuxConsole();

    void update(ConsoleModel& model);
    bool redirected() const;

    void hand_over();
    // Our mode on the keyboard: at start-up, after a command, and after the
    // program was stopped (a shell puts its own mode on meanwhile).
    void take_back();
    std::optional<CursorPosition> ask_cursor();
    void forget() { m_renderer.forget(); }

    // The stop notice's keyboard: throw away typed-ahead keys; wait for one
    // key (a byte, the break key, end of input or a terminate request), in
    // the program's one wait (linux/wait.hpp), which receives the serial
    // ports meanwhile.
    void discard_typeahead();
    // With a `limit`, the wait also ends once that has passed: false then.
    bool wait_for_key(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    int keyboard_fd() const { return m_keyboard; }
    int screen_fd() const { return m_screen; }

    // The keyboard mode a command runs with: `settings` without echo, quit,
    // suspend and output flow control.
    static termios command_mode(termios settings);

  private:
    void write_screen(std::string_view bytes);
    void give_back();

    LinuxWait& m_wait;
    const LinuxSignals& m_signals;
    int m_keyboard;
    int m_screen;
    bool m_keyboard_saved = false;
    termios m_user_mode{};
    termios m_command_mode{};
    termios m_our_mode{};
    RestoreAtExit m_restore;
    Renderer m_renderer;
    std::optional<std::chrono::steady_clock::time_point> m_exit_deadline;
};

} // namespace tp
