#pragma once
// A Linux virtual console for end-to-end tests: the console a kiosk's
// terminal really runs on, read back through the kernel's screen devices
// (/dev/vcsuN for the characters, /dev/vcsaN for the cursor and the
// attributes) rather than through a terminal emulator.
//
// `claim` takes one of /dev/tty5 to /dev/tty12: never the active console,
// never one another process has open, and each held with an exclusive flock
// on the device so that tests running side by side take different ones.
// It waits while all of them are held by other tests and gives up (with
// the reason) only where the machine has none that can be used. The console
// is never switched to: it is written and read in the background. When the
// claim ends, the console's settings are put back and its screen cleared.
//
// `run` starts a program with the console as its controlling terminal,
// standard input and standard output, the way a service with
// StandardInput=tty gets it. When that program's session ends, the kernel
// hangs the console up for every descriptor open then; settings and typing
// therefore always use a descriptor opened afresh.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <termios.h>
#include <vector>

namespace tp::e2e {

class VirtualConsole {
  public:
    // One console, or nullptr with `why_not` saying why none can be used.
    static std::unique_ptr<VirtualConsole> claim(std::string& why_not);
    ~VirtualConsole();
    VirtualConsole(const VirtualConsole&) = delete;
    VirtualConsole& operator=(const VirtualConsole&) = delete;

    const std::string& path() const { return m_path; }
    // The console's settings in the `stty -g` form of terminal_settings.hpp.
    std::string settings() const;

    struct Contents {
        std::vector<std::string> rows; // rows 1-25, columns 1-80, UTF-8, trailing blanks cut
        std::vector<std::vector<int>> attributes; // the same cells' attribute bytes
        int cursor_row = 0;                       // 1-based
        int cursor_column = 0;
        std::string dump() const;
    };
    Contents read() const;
    bool wait_for(const std::function<bool(const Contents&)>& ready,
                  std::chrono::milliseconds within) const;

    // Types `bytes` at the console's keyboard (TIOCSTI): they reach the
    // program as keys do, Ctrl+C raising SIGINT.
    bool type(const std::string& bytes) const;

    // Starts `program` in `cwd` with exactly `environment`, the console as
    // its controlling terminal, standard input and output, and standard error
    // appended to `error_log`. Returns the process id.
    int run(const std::string& program, const std::string& cwd,
            const std::map<std::string, std::string>& environment,
            const std::string& error_log) const;

  private:
    VirtualConsole(int number, int fd);
    // A descriptor of its own for each use: when the session of a program
    // run on the console ends, the kernel hangs up every descriptor that
    // was open on it. The first one stays open only to hold the lock.
    int open_again() const;
    int m_number;
    int m_fd;
    std::string m_path;
    termios m_saved{};
};

// Waits up to `within` for `pid` to end; its status as "exit N" or
// "signal N", or "" when it still runs.
std::string wait_for_exit(int pid, std::chrono::milliseconds within);

} // namespace tp::e2e
