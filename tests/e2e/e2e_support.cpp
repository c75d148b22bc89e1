#include "e2e_support.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tp::e2e {

namespace fs = std::filesystem;

std::string program_dir() { return TP_BIN_DIR; }
std::string source_dir() { return TP_SOURCE_DIR; }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::string& path, std::string_view text, bool executable) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (executable) {
        ::chmod(path.c_str(), 0755);
    }
}

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tp-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

Pty::Pty() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    m_slave_path = ::ptsname(m_master);
    // Raw from the start, so that bytes written before the program has
    // programmed the port are neither echoed nor cooked.
    const int slave = ::open(m_slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios settings{};
        ::tcgetattr(slave, &settings);
        ::cfmakeraw(&settings);
        ::tcsetattr(slave, TCSANOW, &settings);
        ::close(slave);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() { close_master(); }

void Pty::close_master() {
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}

void Pty::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_master, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd p{m_master, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            throw std::runtime_error(std::string("pty write: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

const std::string& Pty::read_for(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return m_received;
        }
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            m_received.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // EIO: nobody has the slave open at the moment.
            std::this_thread::sleep_for(10ms);
        }
    }
}

bool Pty::read_until(std::string_view needle, std::chrono::milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    while (m_received.find(needle) == std::string::npos) {
        if (Clock::now() >= end) {
            return false;
        }
        read_for(20ms);
    }
    return true;
}

bool Pty::configured_by_program() const {
    termios settings{};
    if (m_master < 0 || ::tcgetattr(m_master, &settings) != 0) {
        return false;
    }
    return (settings.c_iflag & PARMRK) != 0 && (settings.c_cflag & CLOCAL) != 0;
}

Tmux::Tmux() {
    static int counter = 0;
    m_socket = "tp-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

Tmux::~Tmux() { tmux("kill-server"); }

std::string Tmux::tmux(const std::string& args) const {
    const std::string command = "tmux -u -f /dev/null -L " + m_socket + " " + args + " 2>/dev/null";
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

void Tmux::start(const std::string& command, const std::string& cwd,
                 const std::map<std::string, std::string>& env) {
    std::string line = "cd " + shell_quote(cwd) + " && exec env";
    for (const auto& [name, value] : env) {
        line += " " + shell_quote(name + "=" + value);
    }
    line += " " + command;
    tmux("new-session -d -s main -x 80 -y 25 'sleep 100000'");
    tmux("set-option -t main remain-on-exit on");
    tmux("set-option -t main -g bell-action any");
    tmux("set-option -t main -g monitor-bell on");
    tmux("respawn-pane -k -t main " + shell_quote(line));
}

std::vector<std::string> Tmux::screen() const {
    std::vector<std::string> rows;
    std::istringstream in(tmux("capture-pane -p -t main"));
    std::string row;
    while (std::getline(in, row) && rows.size() < 25) {
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    rows.resize(25);
    return rows;
}

std::string Tmux::row(int number) const { return screen().at(static_cast<std::size_t>(number - 1)); }

std::pair<int, int> Tmux::cursor() const {
    int x = -1;
    int y = -1;
    std::sscanf(tmux("display-message -p -t main '#{cursor_x} #{cursor_y}'").c_str(), "%d %d", &x, &y);
    return {y + 1, x + 1};
}

void Tmux::send_keys(const std::vector<std::string>& keys) const {
    std::string args = "send-keys -t main";
    for (const std::string& key : keys) {
        args += " " + shell_quote(key);
    }
    tmux(args);
}

bool Tmux::dead() const { return tmux("display-message -p -t main '#{pane_dead}'").starts_with("1"); }

std::optional<int> Tmux::exit_status() const {
    if (!dead()) {
        return std::nullopt;
    }
    return std::atoi(tmux("display-message -p -t main '#{pane_dead_status}'").c_str());
}

bool Tmux::bell_seen() const {
    return tmux("display-message -p -t main '#{window_bell_flag}'").starts_with("1");
}

std::string Tmux::title() const {
    std::string title = tmux("display-message -p -t main '#{pane_title}'");
    while (!title.empty() && title.back() == '\n') {
        title.pop_back();
    }
    return title;
}

std::optional<int> Tmux::pane_pid() const {
    const int pid = std::atoi(tmux("display-message -p -t main '#{pane_pid}'").c_str());
    return pid > 0 ? std::optional<int>(pid) : std::nullopt;
}

bool Tmux::wait_for(const std::function<bool(const std::vector<std::string>&)>& ready,
                    std::chrono::milliseconds deadline) const {
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (ready(screen())) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool Tmux::wait_for_text(std::string_view text, std::chrono::milliseconds deadline) const {
    return wait_for(
        [&](const std::vector<std::string>& rows) {
            for (const std::string& row : rows) {
                if (row.find(text) != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        deadline);
}

bool Tmux::wait_for_exit(std::chrono::milliseconds deadline) const {
    const auto end = Clock::now() + deadline;
    while (!dead()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string Tmux::dump() const {
    std::string text;
    int number = 1;
    for (const std::string& row : screen()) {
        text += (number < 10 ? " " : "") + std::to_string(number++) + "|" + row + "\n";
    }
    return text;
}

Rig::Rig() {
    point_path = dir.path() + "/POINT";
    if (::mkfifo(point_path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    bin_dir = dir.path() + "/bin";
    fs::create_directory(bin_dir);
    fs::create_symlink(program_dir() + "/pop", bin_dir + "/POP");
    fs::create_symlink(program_dir() + "/pop", bin_dir + "/pop");
}

Rig::~Rig() { close_point_writer(); }

std::map<std::string, std::string> Rig::environment() const {
    const char* path = std::getenv("PATH");
    return {
        {"TOUCHPANEL_COM1", host.slave_path()},
        {"TOUCHPANEL_COM2", auxiliary.slave_path()},
        {"PATH", bin_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
        {"POP_SCREENS", source_dir() + "/screens"},
        {"LANG", "C.UTF-8"},
        {"TERM", "screen"},
    };
}

void Rig::use_pop_script(const std::string& body) {
    fs::remove(bin_dir + "/POP");
    write_file(bin_dir + "/POP", "#!/bin/sh\n" + body + "\n", true);
}

void Rig::open_point_writer() {
    if (point_writer >= 0) {
        return;
    }
    // Read-write, so that the open never blocks and the FIFO never shows the
    // terminal an end of file while the test holds it.
    point_writer = ::open(point_path.c_str(), O_RDWR | O_CLOEXEC);
}

void Rig::touch(std::string_view report) {
    open_point_writer();
    const std::string line = std::string(report) + "\r\n";
    if (::write(point_writer, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("POINT write failed");
    }
}

void Rig::close_point_writer() {
    if (point_writer >= 0) {
        ::close(point_writer);
        point_writer = -1;
    }
}

bool Rig::start_terminal(Tmux& tmux, const std::map<std::string, std::string>& extra_env) {
    auto env = environment();
    for (const auto& [name, value] : extra_env) {
        env[name] = value;
    }
    open_point_writer();
    tmux.start(shell_quote(program_dir() + "/touchpanel"), dir.path(), env);
    const auto end = Clock::now() + 5s;
    while (!(host.configured_by_program() && auxiliary.configured_by_program())) {
        if (Clock::now() >= end || tmux.dead()) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The receivers start right behind the programming of the ports.
    std::this_thread::sleep_for(50ms);
    return true;
}

std::string Rig::file(const std::string& name) const { return read_file(dir.path() + "/" + name); }

} // namespace tp::e2e
