/*
 * Drives a terminal pane for a test through a private tmux server: every operation builds a tmux
 * command line, and tmux() runs it through the shell against the socket named in m_socket. The
 * constructor starts the server with a placeholder process, run() puts the real command in its
 * place, and the destructor ends the server. Waiting is polling: wait_for() captures the pane
 * afresh for each look.
 */
#include "outer_terminal.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

namespace tp::demo_test {

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'.
std::string shell_quote(std::string_view text) {
    std::string quoted(1, '\'');
    for (const char c : text) {
        if (c == '\'') {
            quoted.append("'\\''");
        } else {
            quoted.push_back(c);
        }
    }
    quoted.push_back('\'');
    return quoted;
}

// The text must lie within one row; a message wrapped onto the next row is not found.
bool contains(const Screen& screen, std::string_view text) {
    for (const std::string& row : screen) {
        if (row.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

OuterTerminal::OuterTerminal(int columns, int rows) : m_rows(rows) {
    // The process id keeps parallel test processes apart, the counter the objects within one
    // process.
    static std::atomic<int> counter{0};
    m_socket = "tp-demo-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    tmux("new-session -d -s outer -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
         " 'sleep 100000'");
    // Asked while the server runs, since the destructor needs the path after killing it.
    m_socket_path = tmux("display-message -p '#{socket_path}'");
    while (!m_socket_path.empty() && m_socket_path.back() == '\n') {
        m_socket_path.pop_back();
    }
    // The status line would take one of the pane's rows.
    tmux("set-option -t outer status off");
    tmux("set-option -t outer remain-on-exit on");
}

OuterTerminal::~OuterTerminal() {
    tmux("kill-server");
    // The server leaves its socket behind.
    if (!m_socket_path.empty()) {
        ::unlink(m_socket_path.c_str());
    }
}

std::string OuterTerminal::tmux(const std::string& arguments) const {
    // Without the user's tmux configuration, settings are the same everywhere. A failed command
    // shows only as missing output.
    const std::string command = "tmux -u -f /dev/null -L " + m_socket + " " + arguments + " 2>/dev/null";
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

void OuterTerminal::run(const std::string& command_line) {
    tmux(std::string("respawn-pane -k -t outer ").append(shell_quote(command_line)));
}

Screen OuterTerminal::screen() const {
    Screen rows;
    std::istringstream in(tmux("capture-pane -p -t outer"));
    std::string row;
    while (std::getline(in, row)) {
        // For a blank row npos + 1 wraps to 0, so the whole row is erased.
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    // Callers can index every row, even when the capture returned nothing.
    rows.resize(static_cast<std::size_t>(m_rows));
    return rows;
}

std::string OuterTerminal::dump() const {
    std::string text;
    int number = 0;
    for (const std::string& row : screen()) {
        ++number;
        if (number < 10) {
            text.push_back(' ');
        }
        text.append(std::to_string(number)).append("|").append(row).append("\n");
    }
    return text;
}

void OuterTerminal::keys(const std::vector<std::string>& names) const {
    std::string arguments = "send-keys -t outer";
    for (const std::string& name : names) {
        arguments.append(" ").append(shell_quote(name));
    }
    tmux(arguments);
}

void OuterTerminal::type(std::string_view literal) const {
    tmux(std::string("send-keys -t outer -l ").append(shell_quote(literal)));
}

bool OuterTerminal::ended() const {
    return tmux("display-message -p -t outer '#{pane_dead}'").starts_with("1");
}

bool OuterTerminal::wait_for(const std::function<bool(const Screen&)>& ready,
                             std::chrono::milliseconds deadline) const {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Looking before checking the time gives even a zero deadline one look.
        if (ready(screen())) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool OuterTerminal::wait_for_text(std::string_view text, std::chrono::milliseconds deadline) const {
    return wait_for([&](const Screen& rows) { return contains(rows, text); }, deadline);
}

} // namespace tp::demo_test
