/*
 * Runs a private tmux server for a test and reads back what a program shows on its screen. The
 * constructor makes a directory in the run folder, has a Guard start the server on a socket there
 * and then sets its options. After that run() puts a program in the pane, and input, queries and
 * captures go through tmux(), which runs one client command and returns its output. The waits take
 * screen after screen until a condition holds or time is up. The destructor stops the server
 * before it finishes the guard, which removes the directory.
 */
#include "tp_test/tmux_pane.hpp"

#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tp::test {

namespace {

// Query output ends with a line end, which would spoil comparisons such as the one with "1" in
// dead().
std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

} // namespace

bool TmuxPane::available() {
    // The static makes the shell look for tmux once per process; later calls reuse the answer.
    static const bool installed = std::system("tmux -V >/dev/null 2>&1") == 0;
    return installed;
}

TmuxPane::TmuxPane(PaneSize size, AfterExit after_exit) : m_size(size) {
    if (!available()) {
        throw std::runtime_error("tmux is not installed; the test reads the screen through it");
    }
    std::string pattern = run_folder() + "/tmux-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern);
    }
    m_directory = pattern;
    m_socket = m_directory + "/socket";
    // Window 0 only holds the session open; run() makes the pane's window
    // afresh each time, at index 1, of the size asked for.
    m_guard =
        std::make_unique<Guard>(m_directory, std::vector<std::string>{"env",
                                                                      "-u",
                                                                      "TMUX",
                                                                      "TMUX_TMPDIR=" + m_directory,
                                                                      "LC_ALL=C.UTF-8",
                                                                      "tmux",
                                                                      "-u",
                                                                      "-f",
                                                                      "/dev/null",
                                                                      "-S",
                                                                      m_socket,
                                                                      "new-session",
                                                                      "-d",
                                                                      "-s",
                                                                      "main",
                                                                      "-x",
                                                                      std::to_string(size.columns),
                                                                      "-y",
                                                                      std::to_string(size.rows),
                                                                      "exec sleep 100000"});
    // The Guard's constructor returns after the command has ended, and with -d that client leaves
    // once the session exists. The commands below therefore find a server that is already
    // listening.
    if (m_guard->command_status() != 0) {
        throw std::runtime_error("the tmux server did not start");
    }
    // The server reads the panes as UTF-8; the panes get the test's locale.
    const char* locale = std::getenv("LC_ALL");
    tmux(locale != nullptr ? "set-environment -g LC_ALL " + shell_quote(locale)
                           : std::string("set-environment -g -u LC_ALL"));
    tmux("set-option -g status off");
    // With no client attached, the windows run() makes later take their size from this option.
    tmux("set-option -g default-size " + std::to_string(size.columns) + "x" +
         std::to_string(size.rows));
    // Otherwise tmux closes the pane when its program ends, and its last screen goes with it.
    if (after_exit == AfterExit::pane_stays) {
        tmux("set-option -g remain-on-exit on");
    }
}

TmuxPane::~TmuxPane() {
    tmux("kill-server");
    // The guard ends what the panes left behind and removes the socket.
    m_guard->finish();
}

// The arguments go into a shell line as they stand, so callers must quote whatever is not fixed
// text. Error output and exit status are dropped: a command that fails without printing just gives
// an empty string.
std::string TmuxPane::tmux(const std::string& arguments) const {
    const std::string command =
        "tmux -u -f /dev/null -S " + shell_quote(m_socket) + " " + arguments + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output.append(buffer, n);
        }
        ::pclose(pipe);
    }
    return output;
}

void TmuxPane::run(const std::string& command_line, const std::string& cwd) const {
    // With -k a window already at the target is killed and replaced, so run() can be called again
    // on the same pane.
    std::string arguments = "new-window -k -t " + m_target;
    if (!cwd.empty()) {
        arguments += " -c " + shell_quote(cwd);
    }
    tmux(arguments + " " + shell_quote(command_line));
}

std::string TmuxPane::format(const std::string& text) const {
    // The quotes are needed for more than spaces: an unquoted # at the start of a word would begin
    // a shell comment.
    return without_line_end(tmux("display-message -p -t " + m_target + " " + shell_quote(text)));
}

Screen TmuxPane::screen() const {
    Screen rows;
    std::istringstream in(tmux("capture-pane -p -t " + m_target));
    std::string row;
    while (std::getline(in, row) && rows.size() < static_cast<std::size_t>(m_size.rows)) {
        // A row of blanks gives npos, and npos + 1 wraps to 0, so the whole row goes. For "ab"
        // followed by spaces the position is 1 and the cut starts at 2.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    // Fills up with empty rows when the capture was short or failed, so indexing by row number
    // stays in range.
    rows.resize(static_cast<std::size_t>(m_size.rows));
    return rows;
}

Screen TmuxPane::screen_with_attributes() const {
    Screen rows;
    std::istringstream in(tmux("capture-pane -p -e -t " + m_target));
    std::string row;
    while (std::getline(in, row) && rows.size() < static_cast<std::size_t>(m_size.rows)) {
        // Blanks at the end are kept here, since they can carry attributes such as a background
        // colour.
        rows.push_back(row);
    }
    rows.resize(static_cast<std::size_t>(m_size.rows));
    return rows;
}

std::pair<int, int> TmuxPane::cursor() const {
    int row = -1;
    int column = -1;
    std::istringstream(format("#{cursor_y} #{cursor_x}")) >> row >> column;
    // tmux counts from 0 and the result from 1, row first: "0 5" gives {1, 6}. With no output both
    // stay at -1 and the result is {0, 0}, which is no real position.
    return {row + 1, column + 1};
}

void TmuxPane::send_keys(const std::vector<std::string>& keys) const {
    std::string arguments = "send-keys -t " + m_target;
    for (const std::string& key : keys) {
        arguments += ' ';
        // Each key is a word of its own, so that tmux can look up names such as Enter.
        arguments += shell_quote(key);
    }
    tmux(arguments);
}

void TmuxPane::type(std::string_view literal) const {
    // With -l the lookup of key names is off, so "Enter" is typed as five letters.
    tmux("send-keys -t " + m_target + " -l " + shell_quote(literal));
}

bool TmuxPane::dead() const {
    // An empty answer, as from a server that has gone, counts as not dead.
    return format("#{pane_dead}") == "1";
}

std::string TmuxPane::tty() const {
    return format("#{pane_tty}");
}

std::string TmuxPane::dump() const {
    std::string text;
    int number = 0;
    for (const std::string& row : screen()) {
        ++number;
        // Pads one-digit numbers so that the bars line up under row 10 and beyond.
        if (number < 10) {
            text += ' ';
        }
        text += std::to_string(number) + "|" + row + "\n";
    }
    return text;
}

bool TmuxPane::wait_for(const std::function<bool(const Screen&)>& ready,
                        std::chrono::milliseconds within) const {
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        // The screen is looked at before the clock, so a limit of zero still gets one look and the
        // last sleep is followed by another.
        if (ready(screen())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool TmuxPane::wait_for_text(std::string_view text, std::chrono::milliseconds within) const {
    return wait_for([&](const Screen& rows) { return contains(rows, text); }, within);
}

bool contains(const Screen& screen, std::string_view text) {
    for (const std::string& row : screen) {
        // Rows are searched one by one, so text that wraps onto the next row is not found.
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace tp::test
