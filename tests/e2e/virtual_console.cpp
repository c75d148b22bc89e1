/*
 * Takes a free Linux virtual console for one test, runs a program on it and reads the screen back
 * from the kernel. A claim opens and locks a device, then checks that no other process uses it and
 * that its screen can be read at 80x25 or more. The object then owns that first descriptor, which
 * holds the lock until the destructor has put the settings back and cleared the screen. Settings,
 * typing and program runs each open a new descriptor, while screen contents come from the vcsa and
 * vcsu devices.
 */
#include "tests/e2e/virtual_console.hpp"
#include "tests/e2e/terminal_settings.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tp::e2e {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr int first_console = 5;
constexpr int last_console = 12;
// A larger console is accepted, but only its top left 25 rows of 80 columns are read; a smaller
// one is refused.
constexpr int used_rows = 25;
constexpr int used_columns = 80;

// The whole of a file or device, read to its end.
std::string contents_of(const std::string& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened gives the same empty string as an empty file, so callers judge
    // by what they got.
    if (fd < 0) {
        return out;
    }
    char buffer[16384];
    // One read may return less than the whole, so the loop goes on until a read returns 0. A read
    // interrupted by a signal is tried again; another error ends the loop with the bytes gathered
    // so far.
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fd);
    return out;
}

// The kernel ends the name with a newline, and "tty5\n" would not match the "tty5" that claim
// builds. An unreadable file gives "", which matches no console.
std::string active_console() {
    std::string name = contents_of("/sys/class/tty/tty0/active");
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) {
        name.pop_back();
    }
    return name;
}

// True when a process other than this one has `device` open.
bool open_elsewhere(const std::string& device) {
    // The caller already has the device open, so this process must be left out or no console would
    // ever pass.
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& process :
         fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied, error)) {
        const std::string pid = process.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == self) {
            continue;
        }
        std::error_code fd_error;
        // With an error code, a process that ended meanwhile gives an empty listing instead of an
        // exception.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
            std::error_code link_error;
            if (fs::read_symlink(fd.path(), link_error) == device) {
                return true;
            }
        }
    }
    return false;
}

bool readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

// Appends one code point as one to four bytes. U+2588, for example, takes the three-byte branch:
// 0xE0 | 2, 0x80 | 0x16 and 0x80 | 0x08 give E2 96 88.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

enum class Attempt { claimed, busy, unusable };

} // namespace

// Takes over `fd`, which the destructor closes. The settings are saved here, before a program run
// on the console can change them.
VirtualConsole::VirtualConsole(int number, int fd)
    : m_number(number), m_fd(fd), m_path("/dev/tty" + std::to_string(number)) {
    ::tcgetattr(m_fd, &m_saved);
}

// Tries the consoles in ascending order and returns the first that passes every check. Each
// refusal adds its reason, except a lock held elsewhere, which only marks the round as worth
// repeating.
std::unique_ptr<VirtualConsole> VirtualConsole::claim(std::string& why_not) {
    if (!fs::exists("/sys/class/tty/tty0/active")) {
        why_not = "this machine has no Linux virtual consoles";
        return nullptr;
    }
    // Other tests hold the consoles only for one terminal run each: a
    // generous wait, so that a loaded machine never turns a wait into a skip.
    const auto end = Clock::now() + 180s;
    for (;;) {
        bool any_busy = false;
        std::string reasons;
        const std::string active = active_console();
        for (int number = first_console; number <= last_console; ++number) {
            const std::string name = "tty" + std::to_string(number);
            const std::string device = "/dev/" + name;
            if (name == active) {
                reasons += " " + name + " is the active console;";
                continue;
            }
            if (!fs::exists(device)) {
                reasons += " no " + device + ";";
                continue;
            }
            // Opening the console allocates it, which makes its screen
            // devices appear. The lock comes first: a console another test
            // holds is open in its processes too, and is only waited for.
            const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) {
                reasons += " " + device + " cannot be opened (" + std::strerror(errno) + ");";
                continue;
            }
            // The lock is not waited for, since a later console may be free. It lasts as long as
            // this open file does, so the descriptor has to stay open for the whole claim.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd);
                any_busy = true;
                continue;
            }
            if (open_elsewhere(device)) {
                reasons += " " + device + " is open in another process;";
                ::close(fd);
                continue;
            }
            const std::string n = std::to_string(number);
            if (!readable("/dev/vcsu" + n) || !readable("/dev/vcsa" + n)) {
                reasons += " /dev/vcsu" + n + " or /dev/vcsa" + n + " cannot be read (as root);";
                ::close(fd);
                continue;
            }
            // From here the object owns `fd`: when the size check below refuses the console, the
            // destructor closes the descriptor and so frees the lock.
            std::unique_ptr<VirtualConsole> console(new VirtualConsole(number, fd));
            const Contents contents = console->read();
            // read() returns no rows when either the height or the width is too small, so this one
            // test covers both.
            if (contents.rows.size() < used_rows) {
                reasons += " " + device + " is smaller than 80x25;";
                continue;
            }
            return console;
        }
        // Waiting can help only if some console was locked; otherwise the first round's answer is
        // final.
        if (!any_busy || Clock::now() >= end) {
            why_not = "no virtual console from tty" + std::to_string(first_console) + " to tty" +
                      std::to_string(last_console) + " can be used:" + reasons;
            return nullptr;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// The locked descriptor is closed last, so the next test to get the lock finds the console already
// restored.
VirtualConsole::~VirtualConsole() {
    if (const int fd = open_again(); fd >= 0) {
        ::tcsetattr(fd, TCSANOW, &m_saved);
        // The attributes are reset before the erase because the Linux console fills erased cells
        // with the current background colour. The scroll region is opened to the full screen and
        // the cursor made visible again.
        const std::string clear = "\x1b[0m\x1b[r\x1b[H\x1b[2J\x1b[?25h";
        [[maybe_unused]] const auto written = ::write(fd, clear.data(), clear.size());
        ::close(fd);
    }
    ::close(m_fd);
}

// O_NOCTTY keeps the test process from getting the console as its own controlling terminal. The
// result is -1 on failure, which callers have to check.
int VirtualConsole::open_again() const {
    return ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

std::string VirtualConsole::settings() const {
    const int fd = open_again();
    std::string text = fd >= 0 ? settings_text(fd) : "none";
    if (fd >= 0) {
        ::close(fd);
    }
    return text;
}

VirtualConsole::Contents VirtualConsole::read() const {
    Contents out;
    const std::string n = std::to_string(m_number);
    const std::string attributes = contents_of("/dev/vcsa" + n);
    const std::string characters = contents_of("/dev/vcsu" + n);
    if (attributes.size() < 4) {
        return out;
    }
    // The vcsa device starts with four bytes: lines, columns, then the cursor's column and row
    // counted from 0. A character and attribute byte pair follows for each cell.
    const int lines = static_cast<unsigned char>(attributes[0]);
    const int columns = static_cast<unsigned char>(attributes[1]);
    out.cursor_column = static_cast<unsigned char>(attributes[2]) + 1;
    out.cursor_row = static_cast<unsigned char>(attributes[3]) + 1;
    const auto cells = static_cast<std::size_t>(lines) * static_cast<std::size_t>(columns);
    // On a short or too small screen the result has the cursor but no rows.
    if (lines < used_rows || columns < used_columns || attributes.size() < 4 + 2 * cells ||
        characters.size() < 4 * cells) {
        return out;
    }
    for (int row = 0; row < used_rows; ++row) {
        std::string text;
        std::vector<int> row_attributes;
        for (int column = 0; column < used_columns; ++column) {
            // The step from row to row is the console's real width, not 80. At 128 columns, row 1
            // and column 2 (from 0) are cell 130: its attribute is at 4 + 260 + 1 = 265 and its
            // character at 520 to 523.
            const std::size_t cell = static_cast<std::size_t>(row * columns + column);
            std::uint32_t c = 0;
            // Each character is a 32-bit number with its lowest byte first, so it is put together
            // from byte 3 down to byte 0.
            for (int byte = 3; byte >= 0; --byte) {
                c = (c << 8) | static_cast<unsigned char>(
                                   characters[4 * cell + static_cast<std::size_t>(byte)]);
            }
            append_utf8(text, c);
            row_attributes.push_back(static_cast<unsigned char>(attributes[4 + 2 * cell + 1]));
        }
        // Only the text is cut; the row's attributes keep all 80 entries, so they can still be
        // indexed by column.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out.rows.push_back(text);
        out.attributes.push_back(row_attributes);
    }
    return out;
}

std::string VirtualConsole::Contents::dump() const {
    std::string text =
        "cursor " + std::to_string(cursor_row) + "," + std::to_string(cursor_column) + "\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text += std::to_string(i + 1) + "|" + rows[i] + "\n";
    }
    return text;
}

// The condition is tested before the clock, so even a zero `within` reads the screen once.
bool VirtualConsole::wait_for(const std::function<bool(const Contents&)>& ready,
                              std::chrono::milliseconds within) const {
    const auto end = Clock::now() + within;
    for (;;) {
        if (ready(read())) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// Bytes go in one by one, and after the first failure no more are sent. The console is not this
// process's controlling terminal, so the kernel demands CAP_SYS_ADMIN for TIOCSTI.
bool VirtualConsole::type(const std::string& bytes) const {
    const int fd = open_again();
    bool typed = fd >= 0;
    for (const char c : bytes) {
        typed = typed && ::ioctl(fd, TIOCSTI, &c) == 0;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return typed;
}

int VirtualConsole::run(const std::string& program, const std::string& cwd,
                        const std::map<std::string, std::string>& environment,
                        const std::string& error_log) const {
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    // The pointers are taken only once `entries` is complete: a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};
    // Both descriptors close on exec, but the copies dup2 makes as 0, 1 and 2 do not carry that
    // flag and stay open in the program.
    const int log = ::open(error_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int console = open_again();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        // Only a session leader without a controlling terminal can take one, hence setsid before
        // TIOCSCTTY. A failed open above makes dup2 fail here, and the parent sees it as "exit
        // 127".
        if (::dup2(console, 0) < 0 || ::dup2(console, 1) < 0 || ::dup2(log, 2) < 0 ||
            ::ioctl(0, TIOCSCTTY, 0) != 0 || ::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        // The test ignores nothing, but a launcher might have: the program
        // starts with the default handling, as under a service manager.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::execve(program_copy.c_str(), argv, envp.data());
        ::_exit(127);
    }
    for (const int fd : {log, console}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return pid;
}

// Polls without blocking, so the deadline holds. A finished process is reaped here, so its status
// can be fetched only once; waitpid failing also gives "".
std::string wait_for_exit(int pid, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status));
        }
        if (done < 0 || Clock::now() >= end) {
            return "";
        }
        std::this_thread::sleep_for(10ms);
    }
}

} // namespace tp::e2e
