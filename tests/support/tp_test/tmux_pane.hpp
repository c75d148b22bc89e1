#pragma once
// TmuxPane: a window of a tmux server of the test's own, with one pane of a
// chosen size, read back with capture-pane and typed into with send-keys.
// End-to-end tests read the screen this way: what the pane shows is what a
// person at a terminal would see.
//
// The server's socket lies in a private directory (also the TMUX_TMPDIR of
// everything in the pane, so that a tmux started there puts its socket next
// to it). A guard (guard.hpp) started the server and ends it, every process
// it or its panes left behind, and that directory, when the object goes or
// when the test process ends in any other way, SIGKILL included. The server
// itself runs in the C.UTF-8 locale, so that it measures wide characters as
// a UTF-8 terminal does; the panes keep the test's locale.
//
// Queries answer what tmux answers; waits poll with a deadline and return
// false when it passes. Making one throws std::runtime_error when tmux is
// missing or its server does not start.

#include "tp_test/guard.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp::test {

using namespace std::chrono_literals;
using Screen = std::vector<std::string>;

struct PaneSize {
    int columns = 80;
    int rows = 25;
};

// What the pane does when its command ends: it closes, or it stays with
// what the command showed (tmux adds a line saying the pane is dead).
enum class AfterExit { pane_closes, pane_stays };

class TmuxPane {
  public:
    static bool available();

    explicit TmuxPane(PaneSize size = {}, AfterExit after_exit = AfterExit::pane_closes);
    ~TmuxPane();
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    // Runs a shell command line in the pane, in `cwd` (empty: the test's):
    // a fresh pane in place of the last one, the session's current window.
    void run(const std::string& command_line, const std::string& cwd = {}) const;
    // One tmux command (its arguments as a shell would take them) on this
    // server; what it printed.
    std::string tmux(const std::string& arguments) const;
    // A tmux format of the pane (display-message), trailing line end cut.
    std::string format(const std::string& text) const;

    Screen screen() const;                 // one string per row, trailing blanks cut
    Screen screen_with_attributes() const; // rows with their SGR sequences
    std::pair<int, int> cursor() const;    // row and column, counted from 1
    void send_keys(const std::vector<std::string>& keys) const; // tmux key names
    void type(std::string_view literal) const;                  // bytes as they stand
    // True once the pane's command has ended (with AfterExit::pane_stays).
    bool dead() const;
    // The pane's terminal device (its /dev/pts path).
    std::string tty() const;
    std::string dump() const; // the screen with row numbers, for messages

    bool wait_for(const std::function<bool(const Screen&)>& ready,
                  std::chrono::milliseconds within = 10s) const;
    bool wait_for_text(std::string_view text, std::chrono::milliseconds within = 10s) const;

    const std::string& socket_path() const { return m_socket; }
    const std::string& directory() const { return m_directory; }
    const std::string& target() const { return m_target; }
    const Guard& guard() const { return *m_guard; }

  private:
    PaneSize m_size;
    std::string m_directory;
    std::string m_socket;
    std::string m_target = "main:1";
    std::unique_ptr<Guard> m_guard;
};

// True when a row of `screen` contains `text`.
bool contains(const Screen& screen, std::string_view text);

} // namespace tp::test
