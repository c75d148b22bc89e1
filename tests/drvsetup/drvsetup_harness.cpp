/*
 * Starts the drvsetup program as a child process, feeds it input, collects its output and exit
 * status, and builds the file contents its tests compare. Child ties this together: its
 * constructor sets up either three pipes or a pseudo-terminal and starts the program, and wait()
 * gathers the output and turns the wait status into an Outcome. In between, a test may send bytes,
 * look for text, or ask through InputWatch whether the program is asleep in a read. Output read so
 * far gathers in m_output, which output_until() and wait() both extend.
 */
#include "tests/drvsetup/drvsetup_harness.hpp"

#include "tp/write_all.hpp"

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
#include <poll.h>
#include <sstream>
#include <stdexcept>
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
// Framed in byte 1 so that ordinary text does not match it, and free of line ends, which a
// terminal may rewrite on output.
constexpr std::string_view end_marker = "\x01--end of output--\x01";

// Reads errno, so it has to be called before anything else can change it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_or_fail(int fd, std::string_view bytes) {
    if (!tp::write_all(fd, bytes)) {
        fail("write to child");
    }
}

// Sanitizer settings go on to the child, so that it reports like the tests.
void add_sanitizer_options(std::vector<std::string>& env) {
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        // An unset variable is left out rather than passed on as an empty one.
        if (const char* value = std::getenv(name)) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
}

std::optional<unsigned long long> bytes_read_by(pid_t pid) {
    const auto io = tp::test::read_file_if_present("/proc/" + std::to_string(pid) + "/io");
    if (!io) {
        return std::nullopt;
    }
    const auto at = io->find("rchar:");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // Skips the 6 characters of "rchar:"; strtoull passes over the blank and stops at the line
    // end, so "rchar: 4096" gives 4096.
    return std::strtoull(io->c_str() + at + 6, nullptr, 10);
}

// True while `pid` sleeps in read() on descriptor 0.
bool sleeps_reading_input(pid_t pid) {
    const auto line = tp::test::read_file_if_present("/proc/" + std::to_string(pid) + "/syscall");
    if (!line) {
        return false;
    }
    std::istringstream fields(*line);
    long number = -1;
    std::string first_argument;
    if (!(fields >> number >> first_argument)) {
        return false; // "running"
    }
    // The arguments are listed in hexadecimal, so descriptor 0 reads "0x0".
    return number == SYS_read && first_argument == "0x0";
}

} // namespace

std::string drvsetup_binary() {
    return DRVSETUP_BINARY;
}

// Looks one level deep: a change inside a subdirectory does not show, only the subdirectory's
// presence.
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

// Repeats the line format of numbered_messages(); the two must change together.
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
        // The cast keeps bytes above 127 from reaching isalnum as negative values, which is
        // undefined. "config.sys read-only" becomes "config_sys_read_only".
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    return name;
}

std::string driver_image(std::size_t size) {
    std::string image(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone would repeat every 256 bytes; i / 251 grows by 1 or 2 over that distance, so
        // a shifted or repeated block shows. Byte 250 is 214, and byte 251 is 1758 & 0xff = 222.
        image[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return image;
}

Child::Child(const std::vector<std::string>& args, const Environment& env, InputKind kind,
             const std::string& cwd, std::optional<Identity> as)
    : m_kind(kind) {
    tp::test::ChildSetup setup{
        .argv = {DRVSETUP_BINARY}, .environment = std::vector<std::string>{}, .cwd = cwd};
    setup.argv.insert(setup.argv.end(), args.begin(), args.end());
    for (const auto& [name, value] : env) {
        setup.environment->push_back(name + "=" + value);
    }
    add_sanitizer_options(*setup.environment);
    setup.identity = as;
    // A signal that would dump core (SIGQUIT) ends the child all the same,
    // without leaving a core file.
    setup.core_dumps = false;

    // The static's initialiser runs once per process, at the first Child.
    static const bool pipe_ignored = [] {
        // A child that died must fail the test, not kill it.
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    static_cast<void>(pipe_ignored);
    // Closed when the constructor returns. If the test kept the write ends of the child's output,
    // reading it would never come to an end.
    tp::UniqueFd child_in;
    tp::UniqueFd child_out;
    tp::UniqueFd child_err;
    if (kind == InputKind::pipe) {
        int in[2];
        int out[2];
        int err[2];
        // Close-on-exec keeps the test's own pipe ends out of the child; holding the write end of
        // its own input, it would never see end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            fail("pipe");
        }
        child_in.reset(in[0]);
        m_input.reset(in[1]);
        child_out.reset(out[1]);
        m_output_fd.reset(out[0]);
        child_err.reset(err[1]);
        m_error_fd.reset(err[0]);
        setup.stdin_fd = child_in.get();
        setup.stdout_fd = child_out.get();
        setup.stderr_fd = child_err.get();
    } else {
        m_pty.emplace();
        // Held open for the whole test: terminal_settings() and the marker in wait() go through
        // it, even after the child has ended.
        m_terminal = m_pty->open_slave();
        // Taken before the child starts, so that it cannot have changed them yet.
        if (::tcgetattr(m_terminal.get(), &m_initial) != 0) {
            fail("tcgetattr " + m_pty->slave_path());
        }
        // The terminal is the child's controlling terminal and all three of
        // its standard descriptors.
        setup.controlling_terminal = m_pty->slave_path();
    }
    m_child.emplace(setup);
    m_watch.emplace(m_child->pid());
}

// Members go in reverse order of declaration, so m_child is destroyed while the pipes and the
// terminal are still open.
Child::~Child() = default;

int Child::output_fd() const {
    // With the master closed this is -1, which poll skips: read_some() then waits out its timeout
    // and returns an empty string.
    return m_kind == InputKind::pipe ? m_output_fd.get()
                                     : (m_pty && m_pty->open() ? m_pty->master() : -1);
}

void Child::send(std::string_view bytes) {
    write_or_fail(m_kind == InputKind::pipe ? m_input.get() : m_pty->master(), bytes);
}

void Child::close_input() {
    if (m_kind == InputKind::pipe) {
        m_input.reset();
    }
}

void Child::hang_up() {
    if (m_kind == InputKind::terminal) {
        m_pty->close_master();
        // Also makes wait() skip its end marker, as there is no terminal left to write it to.
        m_terminal.reset();
    }
}

void Child::close_output() {
    if (m_kind == InputKind::pipe) {
        m_output_fd.reset();
    }
}

// Three results: text that arrived, an empty string when nothing came in time, and nullopt at the
// end of the output.
std::optional<std::string> Child::read_some(int timeout_ms) {
    const int fd = output_fd();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready <= 0) {
        return std::string();
    }
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
        return std::nullopt; // the output has ended
    }
    return std::string(buffer, static_cast<std::size_t>(got));
}

bool Child::output_until(std::string_view text) {
    const auto deadline = Clock::now() + deadline_span;
    // Searches everything read so far, so text that came in earlier calls or was split between two
    // reads is found. Nothing is consumed.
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
    return m_child->ended();
}

bool Child::reading_input() {
    return m_watch->reading(std::nullopt, [this] { return reaped_now(); });
}

// Call reading_input() first: the mark starts at 0, while the count covers all that the process
// has read, files included.
bool Child::reading_input_after(std::size_t bytes) {
    return m_watch->reading(bytes, [this] { return reaped_now(); });
}

bool InputWatch::available() {
    return tp::test::read_file_if_present("/proc/self/syscall").has_value() &&
           bytes_read_by(::getpid()).has_value();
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
            // Without `bytes` any steady count will do and becomes the mark. With a mark of 5000
            // and 3 bytes, 5001 keeps waiting, 5003 succeeds and 5004 fails.
            const unsigned long long wanted = bytes ? m_mark + *bytes : *after;
            if (*after == wanted) {
                m_mark = *after;
                return true;
            }
            // The count only grows, so waiting longer cannot help; the mark stays where it was.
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
    if (::tcgetattr(m_terminal.get(), &settings) != 0) {
        fail("tcgetattr");
    }
    return settings;
}

Outcome Child::wait() {
    // A child that reads its input to the end would otherwise never finish. On a terminal this
    // does nothing.
    close_input();
    const auto deadline = Clock::now() + deadline_span;
    Outcome outcome;
    if (m_kind == InputKind::pipe) {
        // Both pipes to their end: the child's standard error must not fill up.
        tp::test::read_to_end(
            {{m_output_fd.get(), &m_output}, {m_error_fd.get(), &m_errors}},
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        m_output_fd.reset();
        m_error_fd.reset();
    }
    while (!reaped_now()) {
        if (Clock::now() > deadline) {
            m_child->kill_and_reap();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int status = *m_child->status();
    if (m_kind == InputKind::terminal && m_terminal) {
        // Whatever the child wrote is ahead of this marker on its way out.
        write_or_fail(m_terminal.get(), end_marker);
        // The test's own slave descriptor keeps the master from reporting an end, so the marker
        // stands in for it and is cut off again.
        if (output_until(end_marker)) {
            m_output.erase(m_output.find(end_marker));
        }
    }
    outcome.exited = WIFEXITED(status);
    outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    outcome.out = m_output;
    outcome.err = m_errors;
    return outcome;
}

Outcome run_drvsetup(const std::vector<std::string>& args, const Environment& env,
                     std::string_view input, const std::string& cwd, std::optional<Identity> as) {
    Child child(args, env, InputKind::pipe, cwd, as);
    child.send(input);
    // wait() closes the input, so the child sees end of file right after `input`.
    return child.wait();
}

bool pane_shows(const TmuxPane& pane, const std::vector<std::string>& rows) {
    const auto deadline = Clock::now() + deadline_span;
    while (Clock::now() < deadline) {
        const std::vector<std::string> now = pane.screen();
        bool same = std::equal(rows.begin(), rows.end(), now.begin());
        // Rows below the expected ones must be blank, or the screen is fetched again.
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

std::optional<std::string> wait_for_line_in(const std::string& path) {
    const auto deadline = Clock::now() + deadline_span;
    while (Clock::now() < deadline) {
        // The line end shows that the writer is done: "12" is polled again, "1234\n" gives "1234".
        // The whole text is returned, so the file should hold a single line.
        if (auto text = tp::test::read_file_if_present(path); text && text->ends_with('\n')) {
            text->pop_back();
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

bool same_modes(const termios& a, const termios& b) {
    // Compared member by member, because a memcmp of the whole structure would take in padding and
    // members not meant here.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cflag == b.c_cflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

} // namespace drvsetup_test
