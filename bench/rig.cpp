/*
 * Provides the machinery for measuring whole programs: it spawns them on pseudo-terminals and
 * FIFOs, watches them through /proc and cleans them up. Spawned pids sit in a global table from
 * spawn to reaping, which a signal handler walks to kill what is left. The line classes use
 * non-blocking descriptors, with poll() and deadlines doing the waiting. A console runs its own
 * thread, which reads the program's drawing, answers cursor requests and publishes counters
 * through atomics and the recent output under a mutex.
 */
#include "bench/rig.hpp"

#include "tp/write_all.hpp"
#include "tp_test/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace bench {

namespace {

constexpr std::size_t max_children = 64;
// A fixed array of atomics, because the signal handler reads it and may take no lock and allocate
// nothing. A slot holding 0 is free.
std::array<std::atomic<pid_t>, max_children> g_children{};

void register_child(pid_t pid) {
    for (auto& slot : g_children) {
        pid_t empty = 0;
        // Claims a slot only if it is still 0, so two threads registering at once cannot take the
        // same one.
        if (slot.compare_exchange_strong(empty, pid)) {
            return;
        }
    }
}

// Called once the child has been reaped: from then on the kernel may give the pid to an unrelated
// process, which the handler must not kill.
void forget_child(pid_t pid) {
    for (auto& slot : g_children) {
        pid_t expected = pid;
        slot.compare_exchange_strong(expected, 0);
    }
}

// Restoring the default action and raising the signal again lets the parent see a death by that
// signal. The signal is blocked while its handler runs, so the raised one takes effect on return
// from here.
extern "C" void kill_children_and_die(int signal_number) {
    for (auto& slot : g_children) {
        if (const pid_t pid = slot.load(); pid > 0) {
            ::kill(pid, SIGKILL);
        }
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Reads errno, so call it straight after the failing call, before anything else can change errno.
[[noreturn]] void fail(const std::string& what) {
    throw BenchError(what + ": " + std::strerror(errno));
}

} // namespace

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleep_us(std::int64_t microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

void install_child_reaper() {
    struct sigaction action {};
    action.sa_handler = kill_children_and_die;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // A program under test that goes away must not take the bench with it.
    ::signal(SIGPIPE, SIG_IGN);
}

void write_all(int fd, std::string_view bytes) {
    if (!tp::write_all(fd, bytes, std::chrono::seconds(10))) {
        if (errno == ETIMEDOUT) {
            throw BenchError("write: the reader takes nothing");
        }
        fail("write");
    }
}

// m_slave is opened from m_pty, so m_pty must stay declared before it. The master is non-blocking
// so that the read loops here can end when no data is left.
Pty::Pty() : m_slave(m_pty.open_slave()) {
    m_pty.make_nonblocking();
}

std::string Pty::read_through(char end, std::chrono::milliseconds within) {
    const std::int64_t deadline = now_ns() + std::chrono::nanoseconds(within).count();
    for (;;) {
        // Looks in the kept bytes before reading, so a line that arrived together with an earlier
        // one is returned without waiting.
        if (const auto at = m_pending.find(end); at != std::string::npos) {
            std::string line = m_pending.substr(0, at);
            m_pending.erase(0, at + 1);
            return line;
        }
        // Division drops the fraction, so the poll below gets one millisecond more: with 2.7 ms
        // left, left_ms is 2 and poll waits up to 3. Without the extra one, the last fraction of a
        // millisecond would be spent spinning on a zero timeout.
        const std::int64_t left_ms = (deadline - now_ns()) / 1'000'000;
        if (left_ms < 0) {
            throw BenchError("timed out reading " + m_pty.slave_path() + " (have \"" + m_pending +
                             "\")");
        }
        pollfd in{m_pty.master(), POLLIN, 0};
        ::poll(&in, 1, static_cast<int>(left_ms) + 1);
        std::array<char, 4096> buffer{};
        const ssize_t got = ::read(m_pty.master(), buffer.data(), buffer.size());
        if (got > 0) {
            // The end character may be missing or have more bytes behind it, so whatever came is
            // kept and the search starts over. A poll that timed out leads to EAGAIN here and back
            // to the deadline check.
            m_pending.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got < 0 && errno != EAGAIN && errno != EINTR) {
            fail("read " + m_pty.slave_path());
        }
    }
}

void Pty::discard_input() {
    std::array<char, 4096> buffer{};
    // Ends when the non-blocking read reports that nothing is left. The kept bytes go too, or
    // read_through would still return old input.
    while (::read(m_pty.master(), buffer.data(), buffer.size()) > 0) {
    }
    m_pending.clear();
}

// The bench's slave descriptor keeps the line's settings alive after a program exits. Until this
// is called, programmed() goes on reporting what an earlier program set.
void Pty::reset_settings() const {
    termios settings{};
    ::tcgetattr(m_slave.get(), &settings);
    settings.c_iflag = ICRNL | IXON;
    settings.c_oflag = OPOST | ONLCR;
    settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    settings.c_cflag = CS8 | CREAD;
    ::cfsetispeed(&settings, B38400);
    ::cfsetospeed(&settings, B38400);
    ::tcsetattr(m_slave.get(), TCSANOW, &settings);
}

bool Pty::programmed() const {
    termios settings{};
    return ::tcgetattr(m_slave.get(), &settings) == 0 && (settings.c_lflag & ICANON) == 0 &&
           ::cfgetospeed(&settings) == B9600;
}

Fifo::Fifo(std::string path) : m_path(std::move(path)) {
    if (::mkfifo(m_path.c_str(), 0600) != 0) {
        fail("mkfifo " + m_path);
    }
    // Opening for both directions does not wait for a peer on Linux, and since the bench itself
    // stays a writer, a reader sees no end of file when another writer closes.
    m_fd = tp::UniqueFd(::open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!m_fd) {
        fail("open " + m_path);
    }
}

int Fifo::unread() const {
    int count = 0;
    ::ioctl(m_fd.get(), FIONREAD, &count);
    return count;
}

// Builds the argument and environment arrays, then the descriptor actions, then spawns and
// registers the child. options.argv must hold at least the program. The child gets just the
// environment listed in the options, nothing of the bench's own.
Process::Process(const SpawnOptions& options) {
    std::vector<std::string> environment_text;
    for (const auto& [name, value] : options.environment) {
        environment_text.push_back(name + "=" + value);
    }
    std::vector<char*> argv;
    for (const auto& argument : options.argv) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // Pointers are taken only now that environment_text is complete, since growing the vector
    // could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& entry : environment_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int fds[3] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
    for (int target = 0; target < 3; ++target) {
        if (fds[target] >= 0) {
            // The duplicate does not inherit close-on-exec, so the child keeps its standard
            // descriptors while the bench's originals marked close-on-exec disappear at exec.
            posix_spawn_file_actions_adddup2(&actions, fds[target], target);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_RDWR, 0);
        }
    }
    if (!options.cwd.empty()) {
        // Takes effect in the child before the exec, so a relative program path would be resolved
        // from this directory.
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal stays ignored across exec. Without this reset the child would inherit the
    // bench's ignored SIGPIPE and behave differently from a normal start.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: Ctrl+C at the bench's terminal reaches the bench,
    // which kills its children, and not the programs under test.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    const int error =
        ::posix_spawn(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        // posix_spawn returns its error instead of setting errno, and fail() reads errno.
        errno = error;
        fail("spawn " + options.argv[0]);
    }
    register_child(m_pid);
}

Process::~Process() {
    if (!m_reaped) {
        stop(std::chrono::milliseconds(500));
    }
}

// Also reaps: the call that first finds the child ended collects its status and drops it, so a
// later wait() returns -1 and not the exit code.
bool Process::running() {
    if (m_reaped) {
        return false;
    }
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_reaped = true;
        forget_child(m_pid);
        return false;
    }
    return true;
}

void Process::signal(int signal_number) const {
    // Until it is reaped, an ended child keeps its pid as a zombie, so the signal cannot reach a
    // stranger. After reaping, the pid may belong to someone else.
    if (!m_reaped) {
        ::kill(m_pid, signal_number);
    }
}

void Process::stop(std::chrono::milliseconds grace) {
    if (!running()) {
        return;
    }
    signal(SIGTERM);
    const std::int64_t deadline = now_ns() + std::chrono::nanoseconds(grace).count();
    // running() is what reaps the child here, so a child that obeys SIGTERM ends the loop within
    // about one 200 microsecond step.
    while (running() && now_ns() < deadline) {
        sleep_us(200);
    }
    if (running()) {
        signal(SIGKILL);
        wait();
    }
}

int Process::wait() {
    if (m_reaped) {
        return -1;
    }
    int status = 0;
    // A signal handled by the bench can interrupt the wait, which then has to be taken up again.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
    forget_child(m_pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Process::proc(const std::string& name) const {
    return "/proc/" + std::to_string(m_pid) + "/" + name;
}

// Sums over the threads alive at this moment. A thread that has ended is gone from the task
// directory and its time from the sum, so a difference of two readings needs the same threads at
// both ends.
std::int64_t Process::cpu_ns() const {
    std::int64_t total = 0;
    DIR* tasks = ::opendir(proc("task").c_str());
    if (tasks == nullptr) {
        return 0;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // The first field of schedstat is the time on a CPU, in nanoseconds.
        total += std::atoll(
            tp::test::read_file_or_empty(proc("task/") + entry->d_name + "/schedstat").c_str());
    }
    ::closedir(tasks);
    return total;
}

long Process::peak_rss_kib() const {
    std::istringstream in(tp::test::read_file_or_empty(proc("status")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("VmHWM:")) {
            // Skips the six characters of "VmHWM:"; atol passes over the blanks and stops at the
            // unit behind the number.
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

int Process::threads() const {
    std::istringstream in(tp::test::read_file_or_empty(proc("status")));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Threads:")) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

char Process::main_thread_state() const {
    const std::string stat =
        tp::test::read_file_or_empty(proc("task/" + std::to_string(m_pid) + "/stat"));
    // The program name stands in parentheses and may itself contain blanks or a ')', so the search
    // runs from the end. In "42 (a) b) S 1" the last ')' is followed by a blank and then the
    // state, S.
    const auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.size() > close_paren + 2 ? stat[close_paren + 2]
                                                                             : '?';
}

bool Process::main_thread_polls(unsigned long descriptors) const {
    // "NUMBER ARG1 ARG2 ..." while blocked in a system call, the arguments
    // in hexadecimal; "running" or "-1 ..." otherwise.
    std::istringstream in(
        tp::test::read_file_or_empty(proc("task/" + std::to_string(m_pid) + "/syscall")));
    long number = -1;
    std::string fds;
    std::string count;
    // "running" is no number, so the extraction fails and the answer is false.
    if (!(in >> number >> fds >> count)) {
        return false;
    }
    bool is_poll = false;
#ifdef SYS_poll
    is_poll = number == SYS_poll;
#endif
#ifdef SYS_ppoll
    is_poll = is_poll || number == SYS_ppoll;
#endif
    // The second argument of poll and ppoll alike is the descriptor count, written like 0x3, which
    // base 16 accepts with its prefix. The system call is checked first, so the count is parsed
    // only for a poll.
    return is_poll && std::stoul(count, nullptr, 16) == descriptors;
}

Console::Console() : m_slave(m_pty.open_slave()), m_stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_stop) {
        fail("console eventfd");
    }
    m_pty.make_nonblocking();
    m_pty.set_window_size(80, 25);
    // Started last, because drain() uses the pseudo-terminal, the stop descriptor and the counters
    // at once.
    m_thread = std::thread([this] { drain(); });
}

// The eventfd becomes readable and wakes the thread from its endless poll. The join must finish
// before the members that drain() uses are destroyed.
Console::~Console() {
    const std::uint64_t one = 1;
    (void)::write(m_stop.get(), &one, sizeof one);
    m_thread.join();
}

std::string Console::tail() const {
    const std::lock_guard lock(m_mutex);
    return m_tail;
}

std::string Console::fault_shown() const {
    // The renderer writes words apart, positioning the cursor before each:
    // read every control sequence as a blank.
    static const std::regex sequence("\x1b\\[[0-9;?]*[A-Za-z]");
    static const std::regex report("ERROR +([0-9]+) +AT +LINE +([0-9]+)");
    // The matches hold iterators into this string, so it needs a name and must outlive the loop.
    // Blanks replace the cursor movements: "ERROR", a movement and "12" become "ERROR 12". The
    // loop keeps the last report found.
    const std::string text = std::regex_replace(tail(), sequence, " ");
    std::smatch found;
    std::string last;
    for (auto at = text.cbegin(); std::regex_search(at, text.cend(), found, report);
         at = found.suffix().first) {
        last = "ERROR " + found[1].str() + " AT LINE " + found[2].str();
    }
    return last;
}

// The mark's first character comes nowhere else in it, so a mismatch
// starts the match afresh.
void Console::match_end_mark(const char* at, const char* end) {
    for (; at < end; ++at) {
        // The count of matched characters lives in a member, so a mark split between two reads or
        // by a control sequence is still found. In "<bu<bulk-end>" the second '<' mismatches 'l'
        // and becomes the first character of a new match.
        if (*at == end_mark[m_end_mark_matched]) {
            if (++m_end_mark_matched == end_mark.size()) {
                ++m_end_marks;
                m_end_mark_matched = 0;
            }
        } else {
            m_end_mark_matched = *at == end_mark[0] ? 1 : 0;
        }
    }
}

// Follows the escape sequences just far enough to know where the program
// put the cursor last and when it asks for it.
void Console::drain() {
    std::array<char, 65536> buffer{};
    std::string sequence;
    bool in_sequence = false;
    int row = 1;
    int column = 1;
    for (;;) {
        pollfd fds[2] = {{m_pty.master(), POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
        ::poll(fds, 2, -1);
        // Checked before the output, so the thread stops even while the program keeps drawing.
        if (fds[1].revents != 0) {
            return;
        }
        const ssize_t got = ::read(m_pty.master(), buffer.data(), buffer.size());
        if (got <= 0) {
            if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Poll may return at once again after an end of file or a lasting error, so the
                // pause keeps the loop from taking a whole core and disturbing the figures.
                sleep_us(1000);
            }
            continue;
        }
        m_bytes += static_cast<std::uint64_t>(got);
        {
            const std::lock_guard lock(m_mutex);
            m_tail.append(buffer.data(), static_cast<std::size_t>(got));
            // Trims to 2048 bytes only once past 4096, so that not each read has to move the text:
            // 4000 bytes plus 200 make 4200, of which the first 2152 go.
            if (m_tail.size() > 4096) {
                m_tail.erase(0, m_tail.size() - 2048);
            }
        }
        const char* at = buffer.data();
        const char* end = at + got;
        while (at < end) {
            // in_sequence and sequence outlive a single read, so an escape sequence cut in two by
            // the buffer's end continues with the next bytes.
            if (!in_sequence) {
                const char* text_end = static_cast<const char*>(
                    std::memchr(at, '\x1b', static_cast<std::size_t>(end - at)));
                match_end_mark(at, text_end != nullptr ? text_end : end);
                at = text_end;
                if (at == nullptr) {
                    break;
                }
                in_sequence = true;
                sequence.clear();
                ++at;
                continue;
            }
            const char c = *at++;
            sequence.push_back(c);
            // The opening '[' is itself in the range of final bytes, hence the size check. An
            // escape without '[' ends after one character, and more than 16 characters are given
            // up as no sequence of interest.
            const bool final_byte = sequence.size() > 1 && c >= 0x40 && c <= 0x7e;
            if (sequence.front() != '[' || final_byte || sequence.size() > 16) {
                in_sequence = false;
                if (c == 'H' && sequence.front() == '[') {
                    // "[12;40H" gives row 12 and column 40. Missing numbers read as 0 and are
                    // raised to 1, so "[H" means the top left corner.
                    row = std::max(1, std::atoi(sequence.c_str() + 1));
                    const auto semicolon = sequence.find(';');
                    column = semicolon == std::string::npos
                                 ? 1
                                 : std::max(1, std::atoi(sequence.c_str() + semicolon + 1));
                } else if (sequence == "[6n") {
                    ++m_requests;
                    const std::string reply =
                        "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
                    (void)::write(m_pty.master(), reply.data(), reply.size());
                }
            }
        }
    }
}

} // namespace bench
