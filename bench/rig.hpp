#pragma once
// What the whole-program figures run on: pseudo-terminals and FIFOs made by
// the bench, programs spawned with a given environment and descriptors, and
// their figures read from /proc.
//
// Every wait has a deadline and throws `BenchError` when it passes, so a run
// never hangs; the message says what was awaited. Children are registered
// so that an interrupted bench (Ctrl+C, SIGTERM) kills them before it dies.

#include "tp/unique_fd.hpp"
#include "tp_test/pty.hpp"
#include "tp_test/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace bench {

struct BenchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// CLOCK_MONOTONIC in nanoseconds: the clock the bench's POP stamps with too.
std::int64_t now_ns();
void sleep_us(std::int64_t microseconds);
// Kills registered children on SIGINT and SIGTERM, then dies of the signal.
void install_child_reaper();

void write_all(int fd, std::string_view bytes);

using tp::test::TempDir;

// A pseudo-terminal standing for a serial line. The bench holds the master
// and one descriptor of the slave, which keeps the pair alive and lets it see
// the settings the program under test gives the slave.
class Pty {
  public:
    Pty();
    const std::string& slave_path() const { return m_pty.slave_path(); }
    int master() const { return m_pty.master(); }
    void write(std::string_view bytes) const { write_all(m_pty.master(), bytes); }
    // Reads until `end` arrives; returns the bytes before it (and drops it).
    // Bytes after it stay for the next call.
    std::string read_through(char end, std::chrono::milliseconds within);
    void discard_input();
    // Back to the settings a fresh pseudo-terminal has (canonical, echo,
    // 38400 bit/s), so a program's programming of the line can be seen.
    void reset_settings() const;
    // True once a program has made the line raw at 9600 bit/s.
    bool programmed() const;

  private:
    tp::test::Pty m_pty;
    tp::UniqueFd m_slave;
    std::string m_pending;
};

// A FIFO that the bench holds open for reading and writing: a program's
// open for reading never waits, and the bench sees what is still unread.
class Fifo {
  public:
    explicit Fifo(std::string path);
    const std::string& path() const { return m_path; }
    int fd() const { return m_fd.get(); }
    void write(std::string_view bytes) const { write_all(m_fd.get(), bytes); }
    int unread() const;

  private:
    std::string m_path;
    tp::UniqueFd m_fd;
};

struct SpawnOptions {
    std::vector<std::string> argv;
    std::map<std::string, std::string> environment;
    std::string cwd;
    int stdin_fd = -1;  // -1: /dev/null
    int stdout_fd = -1; // -1: /dev/null
    int stderr_fd = -1; // -1: /dev/null
};

class Process {
  public:
    explicit Process(const SpawnOptions& options);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    pid_t pid() const { return m_pid; }
    bool running();
    void signal(int signal_number) const;
    // SIGTERM, then SIGKILL after `grace`; reaps the process.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));
    // Waits for the end; the exit status, or -1 for a signal.
    int wait();

    // /proc figures, while it runs.
    std::int64_t cpu_ns() const; // every thread, from schedstat
    long peak_rss_kib() const;   // VmHWM
    int threads() const;
    char main_thread_state() const; // 'R', 'S', ...
    // Whether the main thread is blocked in poll() over `descriptors`
    // descriptors (from /proc/PID/syscall).
    bool main_thread_polls(unsigned long descriptors) const;

  private:
    std::string proc(const std::string& name) const;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// The terminal's screen: a pseudo-terminal that the program gets as its
// standard input and output. A thread reads everything the program draws and
// answers cursor position requests (ESC [ 6 n) with the position the program
// last set, as a terminal would.
class Console {
  public:
    Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    ~Console();
    int slave() const { return m_slave.get(); }
    std::uint64_t bytes_drawn() const { return m_bytes.load(); }
    std::uint64_t cursor_requests() const { return m_requests.load(); }
    // How often `end_mark` has been drawn as plain text (control sequences
    // between its characters aside): the bulk-text figure's last line.
    static constexpr std::string_view end_mark = "<bulk-end>";
    std::uint64_t end_marks() const { return m_end_marks.load(); }
    // The last bytes drawn, for the report of a run that went wrong.
    std::string tail() const;
    // "ERROR <code> AT LINE <checkpoint>" when the last bytes drawn show an
    // error report, else empty.
    std::string fault_shown() const;

  private:
    void drain();
    void match_end_mark(const char* at, const char* end);
    mutable std::mutex m_mutex;
    std::string m_tail;
    tp::test::Pty m_pty;
    tp::UniqueFd m_slave;
    tp::UniqueFd m_stop;
    std::atomic<std::uint64_t> m_bytes{0};
    std::atomic<std::uint64_t> m_requests{0};
    std::atomic<std::uint64_t> m_end_marks{0};
    std::size_t m_end_mark_matched = 0;
    std::thread m_thread;
};

// Polls `ready` until it holds; BenchError naming `what` after `within`.
template <typename Ready>
void wait_until(Ready ready, std::chrono::milliseconds within, const char* what) {
    const std::int64_t deadline = now_ns() + std::chrono::nanoseconds(within).count();
    while (!ready()) {
        if (now_ns() > deadline) {
            throw BenchError(std::string("timed out waiting for ") + what);
        }
        sleep_us(20);
    }
}

} // namespace bench
