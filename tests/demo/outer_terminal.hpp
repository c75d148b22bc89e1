#pragma once
// OuterTerminal: a terminal window of a chosen size for running `make demo`
// in a test: a pane of a private tmux server, read with capture-pane, typed
// into with send-keys. The demo starts its own tmux inside it, as it would
// inside a person's terminal emulator; what this pane shows is what that
// person would see.
//
// Every wait has a deadline and returns false when it passes; nothing here
// throws once the server runs. The server is killed when the object goes.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::demo_test {

using namespace std::chrono_literals;
using Screen = std::vector<std::string>;

class OuterTerminal {
  public:
    OuterTerminal(int columns, int rows);
    ~OuterTerminal();
    OuterTerminal(const OuterTerminal&) = delete;
    OuterTerminal& operator=(const OuterTerminal&) = delete;

    // Runs a shell command line in the pane.
    void run(const std::string& command_line);

    Screen screen() const;  // one string per row, trailing blanks cut
    std::string dump() const;
    void keys(const std::vector<std::string>& names) const;  // tmux key names
    void type(std::string_view literal) const;               // bytes as they stand

    // True once the command has ended (the pane stays, with what it showed).
    bool ended() const;

    bool wait_for(const std::function<bool(const Screen&)>& ready, std::chrono::milliseconds deadline) const;
    bool wait_for_text(std::string_view text, std::chrono::milliseconds deadline = 20s) const;

  private:
    std::string tmux(const std::string& arguments) const;
    std::string m_socket;
    std::string m_socket_path;
    int m_rows;
};

bool contains(const Screen& screen, std::string_view text);
std::string shell_quote(std::string_view text);

} // namespace tp::demo_test
