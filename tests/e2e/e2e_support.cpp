/*
 * Runs the terminal program under test and plays its surroundings: pseudo-terminals stand for its
 * two serial ports, a FIFO for the touch panel, and a tmux pane shows its screen. A Rig first
 * builds a scratch directory. start() then opens the FIFO, launches the program through the
 * launcher and waits until both ports are configured and the program sleeps waiting for input.
 * After that the tests learn about the process from the files the launcher leaves in the state
 * directory and from /proc. Most waits poll against a deadline and report a timeout as false, so
 * the caller has to check the result.
 */
#include "tests/e2e/e2e_support.hpp"
#include "tests/e2e/terminal_settings.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace tp::e2e {

namespace fs = std::filesystem;

std::string program_dir() {
    return TP_BIN_DIR;
}
std::string source_dir() {
    return TP_SOURCE_DIR;
}

namespace {

// Strips from the end only: "exit 0" with a line end behind it becomes "exit 0", while leading
// blanks stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The condition is tested before the clock, so even a zero `within` gives one try. With 50 ms and
// steps of 20 ms it is tested at about 0, 20, 40 and 60 ms: the last test can come up to one
// interval past the deadline.
bool poll_until(const std::function<bool()>& ready, std::chrono::milliseconds within,
                std::chrono::milliseconds interval = 20ms) {
    const auto end = Clock::now() + within;
    for (;;) {
        if (ready()) {
            return true;
        }
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(interval);
    }
}

} // namespace

Pty::Pty(PtyMode mode, const std::string& ptmx)
    : m_pty(mode == PtyMode::raw ? test::PtySettings::raw : test::PtySettings::as_made, ptmx) {
    m_pty.make_nonblocking();
}

// Listens for the whole of `wait`, even when bytes come early, which lets a test show that nothing
// more arrives. The result is everything received since the Pty was made, not just the new bytes.
const std::string& Pty::read_for(std::chrono::milliseconds wait) {
    const auto end = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || !m_pty.open()) {
            return m_received;
        }
        pollfd p{m_pty.master(), POLLIN, 0};
        // A timeout or an interrupted poll() goes back to the clock check, which alone ends the
        // loop.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_pty.master(), buffer, sizeof buffer);
        // While nobody holds the slave open, poll() returns at once with a hangup, so without the
        // pause below the loop would spin until the deadline.
        if (n > 0) {
            m_received.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // EIO: nobody has the slave open at the moment.
            std::this_thread::sleep_for(10ms);
        }
    }
}

// Adds to the same buffer as read_for(), so a caller that parses the result keeps its own offset
// into it, as the scanned position in TextHost does.
const std::string& Pty::read_some(std::chrono::milliseconds within) {
    m_received += m_pty.read_some(within);
    return m_received;
}

// Searches all that was ever received, so a needle that came earlier matches at once. To wait for
// a second answer, name both: "READY\rREADY\r".
bool Pty::read_until(std::string_view needle, std::chrono::milliseconds within) {
    const auto end = Clock::now() + within;
    while (m_received.find(needle) == std::string::npos) {
        if (Clock::now() >= end) {
            return false;
        }
        read_for(20ms);
    }
    return true;
}

// On Linux, asking the master gives the settings of the slave side, so the program's own settings
// can be read without opening its port.
std::string Pty::settings() const {
    return !m_pty.open() ? "closed" : settings_text(m_pty.master());
}

// A pseudo-terminal as Linux makes it has neither flag, so finding both means that port settings
// have been applied. A failed query counts as not configured yet, which keeps wait_ports_open()
// polling.
bool Pty::configured_by_program() const {
    termios settings{};
    if (!m_pty.open() || ::tcgetattr(m_pty.master(), &settings) != 0) {
        return false;
    }
    return (settings.c_iflag & PARMRK) != 0 && (settings.c_cflag & CLOCAL) != 0;
}

// Looks only at line editing, echo and signal keys; one of them left on is enough for false.
bool Pty::raw() const {
    termios settings{};
    if (!m_pty.open() || ::tcgetattr(m_pty.master(), &settings) != 0) {
        return false;
    }
    return (settings.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

Tmux::Tmux() {
    // A second window, only so that the bell flag of the pane's can be
    // cleared by selecting away and back.
    tmux("new-window -d -t main:2 'exec sleep 100000'");
}

// Selecting a window that is already current leaves its flag alone, so the way has to lead through
// window 2 and back.
void Tmux::clear_bell() const {
    tmux("select-window -t main:2 \\; select-window -t " + target());
}

// Rows count from 1 as on the terminal: row 25 is index 24.
std::string Tmux::row(int number) const {
    return screen().at(static_cast<std::size_t>(number - 1));
}

bool Tmux::bell_seen() const {
    return format("#{window_bell_flag}").starts_with("1");
}

// The suspension belongs to the terminal, not to this descriptor, so it lasts after the close
// until a call with false lifts it. O_NOCTTY keeps the pane's terminal from becoming the test's
// own controlling terminal.
void Tmux::stop_output(bool stop) const {
    const std::string path = tty();
    const int fd =
        path.starts_with("/dev/pts/") ? ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd < 0) {
        throw std::runtime_error("cannot open the pane's terminal " + path);
    }
    ::tcflow(fd, stop ? TCOOFF : TCOON);
    ::close(fd);
}

// Puts the modes in one line of text, so that two states of the pane can be compared as strings.
std::string Tmux::modes() const {
    return format(
        "cursor #{cursor_flag} region #{scroll_region_upper}-#{scroll_region_lower} alternate "
        "#{alternate_on} insert #{insert_flag} origin #{origin_flag} wrap #{wrap_flag} keypad "
        "#{keypad_cursor_flag} #{keypad_flag}");
}

// The row has to equal the text as a whole; a longer row that contains it does not match.
bool Tmux::wait_for_row(int number, std::string_view text, std::chrono::milliseconds within) const {
    return wait_for(
        [&](const Screen& rows) { return rows.at(static_cast<std::size_t>(number - 1)) == text; },
        within);
}

bool Tmux::wait_for_bell(std::chrono::milliseconds within) const {
    return poll_until([&] { return bell_seen(); }, within);
}

Rig::Rig() {
    point_path = dir.path() + "/POINT";
    if (::mkfifo(point_path.c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
    bin_dir = dir.path() + "/bin";
    state_dir = dir.path() + "/state";
    fs::create_directory(bin_dir);
    fs::create_directory(state_dir);
    // Both spellings reach the real utility at first; use_pop_script() replaces the upper-case one
    // only.
    fs::create_symlink(program_dir() + "/pop", bin_dir + "/POP");
    fs::create_symlink(program_dir() + "/pop", bin_dir + "/pop");
}

Rig::~Rig() {
    // A terminal that a failed test left running must not outlive it.
    if (const auto running = pid(); running && !ended()) {
        ::kill(*running, SIGKILL);
    }
    release_pop();
    close_point_writer();
}

std::map<std::string, std::string> Rig::environment() const {
    const char* path = std::getenv("PATH");
    std::map<std::string, std::string> env = {
        {"TOUCHPANEL_COM1", host.slave_path()},
        {"TOUCHPANEL_COM2", auxiliary.slave_path()},
        {"PATH", bin_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
        {"POP_SCREENS", source_dir() + "/screens"},
        {"LANG", "C.UTF-8"},
        {"TERM", "screen"},
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            env[name] = value;
        }
    }
    return env;
}

void Rig::use_pop_script(const std::string& body) {
    // POP starts as a link to the built utility. Writing without removing it first could go
    // through the link and overwrite that program.
    fs::remove(bin_dir + "/POP");
    write_file(bin_dir + "/POP", "#!/bin/sh\n" + body + "\n", test::FileMode::executable);
}

void Rig::use_recording_pop(PopMode mode) {
    // The call is logged before the utility draws, so it can show up in pop_calls() while the
    // screen is still unfinished. "$*" joins the arguments with blanks into one line for each
    // call.
    std::string body =
        std::string("printf '%s\\n' \"$*\" >> ") + shell_quote(dir.path() + "/pop.log") + "\n";
    body += shell_quote(program_dir() + "/pop") + " \"$@\"\n";
    // The hold comes after the drawing: 2000 turns of 0.01 s, so at least 20 s unless
    // release_pop() ends it sooner.
    if (mode == PopMode::draw_and_hold) {
        // Bounded, so that a failed test leaves nothing behind for long.
        body += std::string("n=0\nwhile [ ! -e ") + shell_quote(dir.path() + "/pop.go") +
                " ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done";
    }
    use_pop_script(body);
}

std::vector<std::string> Rig::pop_calls() const {
    std::vector<std::string> calls;
    std::istringstream in(file("pop.log"));
    std::string line;
    while (std::getline(in, line)) {
        calls.push_back(line);
    }
    return calls;
}

// More calls than `count` satisfy this too; a test that needs the exact list compares pop_calls().
bool Rig::wait_for_pop_calls(std::size_t count, std::chrono::milliseconds within) const {
    return poll_until([&] { return pop_calls().size() >= count; }, within, 10ms);
}

// The file stays in place, so later calls of a holding utility pass straight through.
void Rig::release_pop() {
    write_file(dir.path() + "/pop.go", "");
}

// Does nothing when the writer is already open or when the path is no longer a FIFO, so a test may
// remove the FIFO or put something else in its place. lstat() looks at the path itself, so a link
// to a FIFO does not count.
void Rig::open_point_writer() {
    struct stat info {};
    if (point_writer >= 0 || ::lstat(point_path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
        return;
    }
    // Read-write, so that the open never blocks and the FIFO never shows the
    // terminal an end of file while the test holds it.
    point_writer = ::open(point_path.c_str(), O_RDWR | O_CLOEXEC);
}

// Reports may be queued well before the terminal reads them. The nesting test queues 1100 pairs of
// 3 and 11 bytes, 15400 in all, which fits the usual 64 KiB of a Linux pipe; a full FIFO would
// block the write.
void Rig::touch(std::string_view report) {
    open_point_writer();
    std::string line(report);
    line += "\r\n";
    if (::write(point_writer, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        throw std::runtime_error("POINT write failed");
    }
}

// With the last writer gone, a reader of the FIFO gets an end of file. A later touch() opens it
// again.
void Rig::close_point_writer() {
    if (point_writer >= 0) {
        ::close(point_writer);
        point_writer = -1;
    }
}

// Entries in `extra` override the defaults, and an empty value removes the variable, except for
// the two ports.
void Rig::launch(const std::map<std::string, std::string>& extra, const std::string& redirect) {
    auto env = environment();
    for (const auto& [name, value] : extra) {
        // Without its variable a port falls back to its default path, the
        // machine's own serial port, which no test may open: a path that
        // came out empty is the test's mistake, never a removal.
        if (value.empty() && (name == "TOUCHPANEL_COM1" || name == "TOUCHPANEL_COM2")) {
            throw std::invalid_argument("Rig::launch: an empty " + name +
                                        " would open the machine's own serial port");
        }
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    }
    // The setup runs in the pane's own shell, so a `ulimit` given there is inherited by the
    // launcher and the program.
    std::string line = shell_setup.empty() ? "" : shell_setup + "; ";
    line += "exec env -i";
    for (const auto& [name, value] : env) {
        line += ' ';
        line += shell_quote(name + "=" + value);
    }
    line += ' ';
    line += shell_quote(TP_E2E_LAUNCHER);
    line += ' ';
    line += shell_quote(state_dir);
    line += ' ';
    line += shell_quote(program_dir() + "/touchpanel");
    if (!redirect.empty()) {
        // Left unquoted on purpose: the shell has to read it as a redirection, which the program
        // then inherits from the launcher.
        line += ' ';
        line += redirect;
    }
    pane.start(line, dir.path());
}

bool Rig::start(const std::map<std::string, std::string>& extra) {
    // Must come before the launch: opening a FIFO for reading blocks until a writer exists.
    open_point_writer();
    launch(extra);
    return wait_ports_open() && wait_blocked();
}

bool Rig::wait_ports_open(std::chrono::milliseconds within) const {
    const bool open = poll_until(
        [&] {
            // An early end also stops the polling, so a program that dies at startup fails at once
            // instead of using up the time; the return below turns that case into false.
            return ended() || (host.configured_by_program() && auxiliary.configured_by_program());
        },
        within, 5ms);
    return open && !ended();
}

// Empty until the launcher has written the file. The file remains after the program ends, so a
// value does not prove that it still runs; ended() tells that.
std::optional<int> Rig::pid() const {
    const std::string text = file("state/pid");
    if (text.empty()) {
        return std::nullopt;
    }
    return std::atoi(text.c_str());
}

namespace {

// What the main thread of `pid` is doing, from /proc.
enum class MainThread { unknown, waiting_for_input, busy };

MainThread main_thread_of(int pid) {
    const std::string task =
        std::string("/proc/") + std::to_string(pid) + "/task/" + std::to_string(pid);
    // The system call it sleeps in, with its arguments: every wait of the
    // terminal for outside input is a poll() without a time limit; the
    // cursor query after a command polls with one.
    std::istringstream call(read_file_or_empty(task + "/syscall"));
    std::string number;
    std::string fds;
    std::string count;
    std::string timeout;
    // A sleeping thread shows the call's number and then its arguments, for example "7 0x7ffd10
    // 0x2 0xffffffff". A thread on the processor shows just "running", so too few fields are read
    // and the wchan check below decides.
    if (call >> number >> fds >> count >> timeout) {
        // 7 is poll() and 271 is ppoll() on x86-64. An endless poll() has the timeout -1, shown in
        // 32 or 64 bits; ppoll() takes a pointer instead, and null means no limit.
        const bool poll_forever =
            number == "7" && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff");
        const bool ppoll_forever = number == "271" && timeout == "0x0";
        return poll_forever || ppoll_forever ? MainThread::waiting_for_input : MainThread::busy;
    }
    // Without access to the system call: asleep in poll().
    const std::string wchan = read_file_or_empty(task + "/wchan");
    if (wchan.empty()) {
        return MainThread::busy;
    }
    // The wait channel does not tell whether the poll has a time limit, hence unknown and the
    // extra pause in wait_blocked().
    return wchan.find("poll") != std::string::npos ? MainThread::unknown : MainThread::busy;
}

// A child that has ended but is not yet reaped counts as well, since its state is read but not
// tested.
bool has_children(int pid) {
    const std::string parent = std::to_string(pid);
    for (const auto& entry :
         fs::directory_iterator("/proc", fs::directory_options::skip_permission_denied)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = read_file_or_empty(entry.path().string() + "/stat");
        // The name in parentheses may itself hold blanks or parentheses, so the last one marks its
        // end: "12 (a) b) S 7" leaves "S 7", state and parent.
        const auto close_paren = stat.rfind(')');
        if (close_paren == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close_paren + 1));
        std::string state;
        std::string ppid;
        if (fields >> state >> ppid && ppid == parent) {
            return true;
        }
    }
    return false;
}

} // namespace

bool Rig::wait_blocked(std::chrono::milliseconds within) const {
    int seen = 0;
    bool certain = true;
    const bool blocked = poll_until(
        [&] {
            const auto running = pid();
            if (!running || ended()) {
                return false;
            }
            const MainThread state = main_thread_of(*running);
            certain = state == MainThread::waiting_for_input;
            // A program whose child still runs is not ready, even if it sleeps in poll() itself.
            const bool waiting = state != MainThread::busy && !has_children(*running);
            // Two samples in a row are needed, so that one short sleep between two steps does not
            // pass for the input wait: waiting, busy, waiting, waiting counts 1, 0, 1, 2.
            seen = waiting ? seen + 1 : 0;
            return seen >= 2;
        },
        within, 10ms);
    if (blocked && !certain) {
        // Only "asleep in poll()" is known: let a cursor query run out.
        std::this_thread::sleep_for(300ms);
    }
    return blocked;
}

// wait_for_partner is the kernel function in which opening a FIFO sleeps until the other end is
// opened. A test that wants to see it must use launch() and hold no writer, since start() opens
// one beforehand.
bool Rig::wait_for_writer_wait(std::chrono::milliseconds within) const {
    return poll_until(
        [&] {
            const auto running = pid();
            return running &&
                   trimmed(read_file_or_empty(std::string("/proc/") + std::to_string(*running) +
                                              "/wchan")) == "wait_for_partner";
        },
        within, 10ms);
}

void Rig::send_signal(int signal_number) const {
    if (const auto running = pid()) {
        ::kill(*running, signal_number);
    }
}

double Rig::cpu_seconds() const {
    const auto running = pid();
    if (!running) {
        return 0;
    }
    const std::string stat =
        read_file_or_empty(std::string("/proc/") + std::to_string(*running) + "/stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) {
        return 0;
    }
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    std::istringstream in(stat.substr(close_paren + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int number = 3; number <= 15 && in >> field; ++number) {
        if (number == 14) {
            user = std::stoull(field);
        } else if (number == 15) {
            system = std::stoull(field);
        }
    }
    // Both times are in clock ticks: 150 user and 50 system ticks at 100 a second give 2.0
    // seconds.
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// For a window of 400 ms the limit is 0.1 s of processor time.
bool Rig::stays_idle(std::chrono::milliseconds window) const {
    const double before = cpu_seconds();
    std::this_thread::sleep_for(window);
    const double used = cpu_seconds() - before;
    // A process that spins uses the whole window; one that waits, next to
    // nothing. A quarter leaves room for a loaded machine.
    return used < 0.25 * std::chrono::duration<double>(window).count();
}

long Rig::resident_kib() const {
    const auto running = pid();
    if (!running) {
        return 0;
    }
    std::istringstream in(
        read_file_or_empty(std::string("/proc/") + std::to_string(*running) + "/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) {
            // Skips the six characters of the label; atol() passes over the blanks and stops
            // before the unit, so "VmRSS:   5120 kB" gives 5120.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

bool Rig::ended() const {
    return fs::exists(state_dir + "/status");
}

bool Rig::wait_ended(std::chrono::milliseconds within) const {
    return poll_until([&] { return ended(); }, within);
}

std::string Rig::status() const {
    return trimmed(file("state/status"));
}
std::string Rig::tty_before() const {
    return trimmed(file("state/tty-before"));
}
std::string Rig::tty_after() const {
    return trimmed(file("state/tty-after"));
}
// A missing file also reads as 0, so the number means something only after wait_ended() has
// succeeded.
int Rig::left_running() const {
    return std::atoi(file("state/left-running").c_str());
}

bool Rig::press_key_until_ended(const std::string& key, std::chrono::milliseconds within) const {
    const auto end = Clock::now() + within;
    // Once the terminal sleeps in its key wait, one press is enough.
    wait_blocked(within);
    // A press that comes before the key wait may be lost, so it is repeated about every 250 ms.
    // The wait above uses the same deadline, and a program that has already ended gets no key at
    // all.
    while (!ended()) {
        if (Clock::now() >= end) {
            return false;
        }
        pane.send_keys({key});
        poll_until([&] { return ended(); }, 250ms);
    }
    return true;
}

// The name is relative to the scratch directory, and a missing file reads as empty, which pid()
// and status() rely on before the launcher has written theirs.
std::string Rig::file(const std::string& name) const {
    return read_file_or_empty(dir.path() + "/" + name);
}

// Returns an index from 0, one less than the number Tmux::row() takes, or -1 when no row holds the
// text.
int find_row(const Screen& rows, std::string_view text) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].find(text) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

namespace {

const std::regex
    notice_800(R"(No RESUME in line 800 of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4})");

std::string numbered(const Screen& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        text += std::to_string(i + 1);
        text += '|';
        text += rows[i];
        text += '\n';
    }
    return text;
}

} // namespace

// The stop's line ends move the cursor down without clearing: on a screen
// that a utility drew, the rows it skips and the rest of its rows keep what
// was drawn there.
::testing::AssertionResult shows_fault_report(const Screen& rows, int code, int checkpoint) {
    const std::string line =
        std::string("ERROR ") + std::to_string(code) + " AT LINE " + std::to_string(checkpoint);
    // The report, the notice and the key line stand two rows apart, at r, r + 2 and r + 4. On 25
    // rows the last r tried is 20.
    for (std::size_t r = 0; r + 4 < rows.size(); ++r) {
        // The report has to end its row but may start anywhere in it. The notice must begin in
        // column 1, and leftovers of the old screen may follow it.
        if (rows[r].ends_with(line) &&
            std::regex_search(rows[r + 2], notice_800, std::regex_constants::match_continuous) &&
            rows[r + 4].starts_with("Hit any key to return to system")) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "no report \"" << line << "\" with its notice in\n"
                                         << numbered(rows);
}

::testing::AssertionResult shows_stop_notice(const Screen& rows, std::string_view message,
                                             int checkpoint) {
    // The message goes into the pattern as it is, so characters special to regular expressions
    // would act as such.
    const std::regex notice(std::string(message) + " in line " + std::to_string(checkpoint) +
                            " of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4}");
    for (std::size_t r = 0; r + 2 < rows.size(); ++r) {
        if (std::regex_search(rows[r], notice, std::regex_constants::match_continuous) &&
            rows[r + 2].starts_with("Hit any key to return to system")) {
            // A plain stop must come without a fault report, so the word ERROR anywhere on the
            // screen fails the check even though the notice itself matched.
            if (find_row(rows, "ERROR") >= 0) {
                return ::testing::AssertionFailure()
                       << "a report line stands before the notice in\n"
                       << numbered(rows);
            }
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure()
           << "no notice \"" << message << "\" at line " << checkpoint << " in\n"
           << numbered(rows);
}

} // namespace tp::e2e
