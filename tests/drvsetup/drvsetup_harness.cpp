#include "drvsetup_harness.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace drvsetup_test {

namespace {

using Clock = std::chrono::steady_clock;
// Generous: it only bounds how long a broken build hangs a test.
constexpr auto deadline_span = std::chrono::seconds(20);
constexpr std::string_view end_marker = "\x01--end of output--\x01";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            fail("write to child");
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Sanitizer settings go on to the child, so that it reports like the tests.
void add_sanitizer_options(std::vector<std::string>& env) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
}

std::optional<std::string> slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<unsigned long long> bytes_read_by(pid_t pid) {
    const auto io = slurp("/proc/" + std::to_string(pid) + "/io");
    if (!io) {
        return std::nullopt;
    }
    const auto at = io->find("rchar:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(io->c_str() + at + 6, nullptr, 10);
}

// True while `pid` sleeps in read() on descriptor 0.
bool sleeps_reading_input(pid_t pid) {
    const auto line = slurp("/proc/" + std::to_string(pid) + "/syscall");
    if (!line) {
        return false;
    }
    std::istringstream fields(*line);
    long number = -1;
    std::string first_argument;
    if (!(fields >> number >> first_argument)) {
        return false; // "running"
    }
    return number == SYS_read && first_argument == "0x0";
}

} // namespace

std::string drvsetup_binary() {
    return DRVSETUP_BINARY;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/drvsetup-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Read-only files and directories made by a test must not stop the clean-up.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ignored)) {
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::make_dir(std::string_view name) const {
    const std::string path = *this / name;
    if (::mkdir(path.c_str(), 0755) != 0) {
        fail("mkdir " + path);
    }
    return path;
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        fail("write " + path);
    }
}

std::string read_file(const std::string& path) {
    auto text = slurp(path);
    if (!text) {
        fail("read " + path);
    }
    return *text;
}

std::map<std::string, std::string> dir_contents(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_directory() ? "<dir>" : read_file(entry.path().string());
    }
    return files;
}

std::string numbered_messages() {
    std::string text;
    for (int n = 1; n <= 17; ++n) {
        text += "slot " + std::to_string(n) + "\n";
    }
    return text;
}

std::string shown(std::initializer_list<int> slots) {
    std::string text;
    for (const int n : slots) {
        text += "slot " + std::to_string(n) + "\n";
    }
    return text;
}

std::string test_name(std::string_view what) {
    std::string name;
    for (const char c : what) {
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    return name;
}

std::string driver_image(std::size_t size) {
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        image[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return image;
}

Child::Child(const std::vector<std::string>& args, const Environment& env, InputKind kind,
             const std::string& cwd, std::optional<Identity> as)
    : m_kind(kind) {
    std::vector<std::string> argv_text{DRVSETUP_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (const auto& [name, value] : env) {
        env_text.push_back(name + "=" + value);
    }
    add_sanitizer_options(env_text);
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    static const bool pipe_ignored = [] {
        // A child that died must fail the test, not kill it.
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    static_cast<void>(pipe_ignored);
    int child_in = -1;
    int child_out = -1;
    int child_err = -1;
    std::string terminal_name;
    if (kind == InputKind::pipe) {
        int in[2];
        int out[2];
        int err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        child_in = in[0];
        m_input = in[1];
        child_out = out[1];
        m_output_fd = out[0];
        child_err = err[1];
        m_error_fd = err[0];
    } else {
        m_input = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_input < 0 || ::grantpt(m_input) != 0 || ::unlockpt(m_input) != 0) {
            fail("posix_openpt");
        }
        m_output_fd = m_input;
        terminal_name = ::ptsname(m_input);
        m_terminal = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_terminal < 0 || ::tcgetattr(m_terminal, &m_initial) != 0) {
            fail("open " + terminal_name);
        }
    }

    m_pid = ::fork();
    if (m_pid < 0) {
        fail("fork");
    }
    if (m_pid == 0) {
        // A signal that would dump core (SIGQUIT) ends the child all the same,
        // without leaving a core file.
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (kind == InputKind::terminal) {
            ::setsid();
            child_in = ::open(terminal_name.c_str(), O_RDWR);
            child_out = child_in;
            ::dup2(child_in, 2);
        } else {
            ::dup2(child_err, 2);
        }
        ::dup2(child_in, 0);
        ::dup2(child_out, 1);
        if (as &&
            (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0)) {
            ::_exit(125);
        }
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (kind == InputKind::pipe) {
        ::close(child_in);
        ::close(child_out);
        ::close(child_err);
    }
    m_watch.emplace(m_pid);
}

Child::~Child() {
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_output_fd != m_input) {
        close_fd(m_output_fd);
    }
    close_fd(m_input);
    close_fd(m_error_fd);
    close_fd(m_terminal);
}

void Child::send(std::string_view bytes) {
    write_all(m_input, bytes);
}

void Child::close_input() {
    if (m_kind == InputKind::pipe) {
        close_fd(m_input);
    }
}

void Child::hang_up() {
    if (m_kind == InputKind::terminal) {
        m_output_fd = -1;
        close_fd(m_input);
        close_fd(m_terminal);
    }
}

void Child::close_output() {
    if (m_kind == InputKind::pipe) {
        close_fd(m_output_fd);
    }
}

std::optional<std::string> Child::read_some(int timeout_ms) {
    pollfd p{m_output_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready <= 0) {
        return std::string();
    }
    char buffer[4096];
    const ssize_t got = ::read(m_output_fd, buffer, sizeof buffer);
    if (got <= 0) {
        return std::nullopt; // the output has ended
    }
    return std::string(buffer, static_cast<std::size_t>(got));
}

bool Child::output_until(std::string_view text) {
    const auto deadline = Clock::now() + deadline_span;
    while (m_output.find(text) == std::string::npos) {
        if (Clock::now() > deadline) {
            return false;
        }
        const auto more = read_some(50);
        if (!more) {
            return false;
        }
        m_output += *more;
    }
    return true;
}

bool Child::reaped_now() {
    if (!m_reaped && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
        m_reaped = true;
    }
    return m_reaped;
}

bool Child::reading_input() {
    return m_watch->reading(std::nullopt, [this] { return reaped_now(); });
}

bool Child::reading_input_after(std::size_t bytes) {
    return m_watch->reading(bytes, [this] { return reaped_now(); });
}

bool InputWatch::available() {
    return slurp("/proc/self/syscall").has_value() && bytes_read_by(::getpid()).has_value();
}

bool InputWatch::reading(std::optional<std::size_t> bytes, const std::function<bool()>& ended) {
    const auto deadline = Clock::now() + deadline_span;
    while (Clock::now() < deadline && !ended()) {
        // Read counts taken on both sides of the look at the system call: when
        // they agree, the read it sleeps in began after all of them.
        const auto before = bytes_read_by(m_pid);
        const bool sleeping = sleeps_reading_input(m_pid);
        const auto after = bytes_read_by(m_pid);
        if (sleeping && before && after && *before == *after) {
            const unsigned long long wanted = bytes ? m_mark + *bytes : *after;
            if (*after == wanted) {
                m_mark = *after;
                return true;
            }
            if (*after > wanted) {
                return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

termios Child::terminal_settings() const {
    termios settings{};
    if (::tcgetattr(m_terminal, &settings) != 0) {
        fail("tcgetattr");
    }
    return settings;
}

Outcome Child::wait() {
    close_input();
    const auto deadline = Clock::now() + deadline_span;
    Outcome outcome;
    if (m_kind == InputKind::pipe) {
        // Both pipes to their end: the child's standard error must not fill up.
        std::vector<std::pair<int*, std::string*>> open;
        for (const auto& stream : {std::pair{&m_output_fd, &m_output}, {&m_error_fd, &m_errors}}) {
            if (*stream.first >= 0) {
                open.push_back(stream);
            }
        }
        while (!open.empty() && Clock::now() < deadline) {
            std::vector<pollfd> polled;
            for (const auto& [fd, text] : open) {
                polled.push_back(pollfd{*fd, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), 50) <= 0) {
                continue;
            }
            for (std::size_t i = polled.size(); i-- > 0;) {
                if (polled[i].revents == 0) {
                    continue;
                }
                char buffer[4096];
                const ssize_t got = ::read(*open[i].first, buffer, sizeof buffer);
                if (got > 0) {
                    open[i].second->append(buffer, static_cast<std::size_t>(got));
                } else {
                    close_fd(*open[i].first);
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }
    while (!reaped_now()) {
        if (Clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (m_kind == InputKind::terminal && m_terminal >= 0) {
        // Whatever the child wrote is ahead of this marker on its way out.
        write_all(m_terminal, end_marker);
        if (output_until(end_marker)) {
            m_output.erase(m_output.find(end_marker));
        }
    }
    outcome.exited = WIFEXITED(m_status);
    outcome.code = outcome.exited ? WEXITSTATUS(m_status) : -1;
    outcome.signal = WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0;
    outcome.out = m_output;
    outcome.err = m_errors;
    return outcome;
}

Outcome run_drvsetup(const std::vector<std::string>& args, const Environment& env,
                     std::string_view input, const std::string& cwd, std::optional<Identity> as) {
    Child child(args, env, InputKind::pipe, cwd, as);
    child.send(input);
    return child.wait();
}

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

bool TmuxPane::available() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

TmuxPane::TmuxPane(const std::string& command_line) {
    static int servers = 0;
    m_socket = "drvsetup-test-" + std::to_string(::getpid()) + "-" + std::to_string(servers++);
    // The pane is made first and set to stay after its command ends; then the
    // command replaces the placeholder.
    tmux("new-session -d -s main -x 80 -y 25 'sleep 100000'");
    tmux("set-option -t main remain-on-exit on");
    tmux("respawn-pane -k -t main " + shell_quote(command_line));
}

TmuxPane::~TmuxPane() {
    // The server leaves its socket behind when it is killed.
    std::string socket_path = tmux("display-message -p '#{socket_path}'");
    while (!socket_path.empty() && socket_path.back() == '\n') {
        socket_path.pop_back();
    }
    tmux("kill-server");
    if (!socket_path.empty()) {
        ::unlink(socket_path.c_str());
    }
}

std::string TmuxPane::tmux(const std::string& args) const {
    const std::string command = "tmux -u -f /dev/null -L " + m_socket + " " + args + " 2>/dev/null";
    std::string answer;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            answer.append(buffer, got);
        }
        ::pclose(pipe);
    }
    return answer;
}

std::vector<std::string> TmuxPane::screen() const {
    std::vector<std::string> rows;
    std::istringstream lines(tmux("capture-pane -p -t main"));
    for (std::string row; std::getline(lines, row);) {
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
    }
    rows.resize(25);
    return rows;
}

bool TmuxPane::shows(const std::vector<std::string>& rows) const {
    const auto deadline = Clock::now() + deadline_span;
    while (Clock::now() < deadline) {
        const std::vector<std::string> now = screen();
        bool same = std::equal(rows.begin(), rows.end(), now.begin());
        for (std::size_t i = rows.size(); same && i < now.size(); ++i) {
            same = now[i].empty() || now[i].starts_with("Pane is dead");
        }
        if (same) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::pair<int, int> TmuxPane::cursor() const {
    int row = -1;
    int column = -1;
    std::istringstream(tmux("display-message -p -t main '#{cursor_y} #{cursor_x}'")) >> row >>
        column;
    return {row + 1, column + 1};
}

void TmuxPane::send_keys(const std::string& keys, bool literal) const {
    tmux(std::string("send-keys -t main ") + (literal ? "-l " : "") + shell_quote(keys));
}

std::optional<std::string> wait_for_line_in(const std::string& path) {
    const auto deadline = Clock::now() + deadline_span;
    while (Clock::now() < deadline) {
        if (auto text = slurp(path); text && text->ends_with('\n')) {
            text->pop_back();
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

} // namespace drvsetup_test
