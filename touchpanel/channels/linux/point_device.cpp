/*
 * Opens the pointing device, be it a FIFO, a terminal or another file, and hands out its bytes one
 * at a time. The constructor waits for the open, refuses directories and the operator's own
 * terminal, and puts a terminal into raw mode, which the destructor undoes. For a FIFO, a private
 * pipe is used to look at the waiting bytes without consuming them, so that a read takes no more
 * than one report. Where that look is not possible, single-byte reads take over, and a wait
 * precedes them whenever no more bytes are known to be there.
 */
#include "touchpanel/channels/linux/point_device.hpp"

#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/linux/open_failure.hpp"
#include "touchpanel/channels/linux/operator_terminal.hpp"
#include "touchpanel/channels/linux/posix_call.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace tp {

namespace {

bool directory_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A bare name lies in the working directory: "point" gives ".", "/point" gives "/", and
// "run/tp/point" gives "run/tp".
std::string parent_of(std::string_view name) {
    const auto slash = name.find_last_of('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(name.substr(0, slash));
}

// Says what the terminal waits for when a wait that is usually short (the
// open of a FIFO, until its writer comes) lasts longer than `after`. The
// notice is written by a thread of its own, with every signal blocked so
// that the signals still interrupt the waiting call; it ends with the wait.
class SlowWaitNotice {
  public:
    SlowWaitNotice(DiagnosticSink* diagnostics, std::chrono::milliseconds after, std::string text) {
        if (diagnostics == nullptr) {
            return;
        }
        sigset_t all;
        sigset_t old;
        sigfillset(&all);
        // A new thread inherits the mask of its creator, so the signals are blocked before it
        // starts and the caller's own mask is put back afterwards, whether or not the thread could
        // be started.
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            m_thread = std::thread([this, diagnostics, after, text = std::move(text)] {
                std::unique_lock lock(m_mutex);
                // Returns m_done, so false means the time ran out with the wait still going on; a
                // spurious wakeup changes nothing. The lock is held while the notice is written,
                // so the destructor lets a notice that has begun finish.
                if (!m_ended.wait_for(lock, after, [this] { return m_done; })) {
                    diagnostics->diagnostic(Priority::info, text);
                }
            });
        } catch (const std::system_error&) {
            // No thread to spare: the wait goes unannounced.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    SlowWaitNotice(const SlowWaitNotice&) = delete;
    SlowWaitNotice& operator=(const SlowWaitNotice&) = delete;
    // The flag is set under the mutex so that the thread cannot miss it between its check and its
    // sleep. The join must come before the members go, because the thread uses them.
    ~SlowWaitNotice() {
        if (!m_thread.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_one();
        m_thread.join();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_thread;
};

// What went wrong opening POINT, in words that follow its name.
std::string point_open_failure(int error, const std::string& path) {
    if (error == ENOENT) {
        return "does not exist: start its writer (pointd makes the FIFO), or check the working "
               "directory";
    }
    return open_failure(error, path);
}

// Works on a copy, so the caller keeps the original settings for restoring. VMIN 1 with VTIME 0
// lets a read return as soon as one byte is there, and CLOCAL makes the line ignore the modem
// signals.
termios raw_mode(termios settings) {
    cfmakeraw(&settings);
    settings.c_cflag |= CREAD | CLOCAL;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return settings;
}

} // namespace

int point_open_fault(int error, std::string_view name) {
    switch (error) {
    case ENOENT:
        // ENOENT does not say which part is missing, so the parent is looked up: for "run/point"
        // the fault is path_not_found when "run" is no directory, otherwise file_not_found.
        return directory_exists(parent_of(name)) ? fault_code::file_not_found
                                                 : fault_code::path_not_found;
    case ENOTDIR:
        return fault_code::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
        return fault_code::path_file_access_error;
    case ETXTBSY:
    case EBUSY:
    case EWOULDBLOCK:
        return fault_code::permission_denied;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return fault_code::out_of_memory;
    default:
        return fault_code::file_not_found;
    }
}

LinuxPointDevice::LinuxPointDevice(std::string_view name, LinuxWait& wait,
                                   DiagnosticSink* diagnostics, std::string_view shown_path)
    : m_wait(wait), m_signals(wait.signals()) {
    const std::string path(name);
    // An embedded null would cut the name short in c_str() and open a different file.
    if (path.empty() || path.find('\0') != std::string::npos) {
        throw Fault(fault_code::file_not_found, "is no file name");
    }
    {
        const SlowWaitNotice notice(diagnostics, slow_open,
                                    "waiting for a writer of " +
                                        std::string(shown_path.empty() ? name : shown_path));
        for (;;) {
            // Without O_NONBLOCK the open of a FIFO blocks until a writer comes. O_NOCTTY keeps a
            // terminal opened here from becoming the controlling one.
            m_fd.reset(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
            if (m_fd) {
                break;
            }
            if (errno != EINTR) {
                // Saved first, because the calls that build the fault make system calls of their
                // own, which can change errno.
                const int error = errno;
                throw Fault(point_open_fault(error, path), point_open_failure(error, path));
            }
            // A signal interrupted the wait for a FIFO's writer.
            if (m_signals.terminate_requested()) {
                throw TerminateRequest();
            }
        }
    }
    struct stat info {};
    if (::fstat(m_fd.get(), &info) != 0) {
        throw Fault(fault_code::file_not_found, setup_failure(errno));
    }
    // A directory opens without an error when only reading is asked for, so it has to be caught
    // here.
    if (S_ISDIR(info.st_mode)) {
        throw Fault(point_open_fault(EISDIR, path), "is a directory");
    }
    if (S_ISFIFO(info.st_mode)) {
        int ends[2] = {-1, -1};
        // Without the pipe (no descriptor left) the FIFO is read byte by byte.
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
            m_peek_read.reset(ends[0]);
            m_peek_write.reset(ends[1]);
        }
    }
    if (S_ISCHR(info.st_mode) && is_operator_terminal(m_fd.get())) {
        // Raw mode here would take the break key and the operator's keys.
        throw Fault(fault_code::permission_denied,
                    "is the console's own terminal: it cannot be the pointing device too");
    }
    if (S_ISCHR(info.st_mode) && ::isatty(m_fd.get()) != 0) {
        if (::tcgetattr(m_fd.get(), &m_original) != 0) {
            throw Fault(fault_code::device_io_error,
                        std::string("refuses raw mode: ") + std::strerror(errno));
        }
        m_raw_mode = raw_mode(m_original);
        // Armed before the mode changes, so that there is no moment in raw mode without the
        // original settings on record.
        m_restore.arm(m_fd.get(), m_original);
        if (::tcsetattr(m_fd.get(), TCSANOW, &m_raw_mode) != 0) {
            throw Fault(fault_code::device_io_error,
                        std::string("refuses raw mode: ") + std::strerror(errno));
        }
        // Set only once raw mode is in force; the destructor and put_mode_back leave the terminal
        // alone without it.
        m_raw = true;
    }
}

LinuxPointDevice::~LinuxPointDevice() {
    if (m_raw) {
        ::tcsetattr(m_fd.get(), TCSANOW, &m_original);
    }
    // Comes after the settings are restored, so the guard stays armed for as long as raw mode may
    // last.
    m_restore.disarm();
}

// Applies raw mode again, not the original settings, for a terminal whose mode was changed in the
// meantime.
void LinuxPointDevice::put_mode_back() {
    if (m_raw) {
        ::tcsetattr(m_fd.get(), TCSANOW, &m_raw_mode);
    }
}

// Counts the bytes up to and including the first line end: "1,2\n3,4" gives 4. After a carriage
// return one more byte goes along, so "1,2\r\n" gives 5, while a lone "1,2\r" is capped at 4.
// Without a line end everything waiting counts.
std::size_t point_report_span(std::string_view waiting) {
    for (std::size_t at = 0; at < waiting.size(); ++at) {
        if (waiting[at] == '\n') {
            return at + 1;
        }
        if (waiting[at] == '\r') {
            return std::min(at + 2, waiting.size());
        }
    }
    return waiting.size();
}

// Fills m_taken with at most one report and returns true, or returns false so that read_byte goes
// on with a single-byte read. tee copies the FIFO's bytes into the private pipe and leaves them in
// the FIFO for the real read below.
bool LinuxPointDevice::take_report() {
    std::array<char, 512> seen{};
    const ssize_t copied = ::tee(m_fd.get(), m_peek_write.get(), seen.size(), SPLICE_F_NONBLOCK);
    if (copied <= 0) {
        // Nothing copied: the writer went (a read tells the end) or the
        // copy is refused; either way the byte path takes over.
        if (copied < 0 && errno != EINTR && errno != EAGAIN) {
            m_peek_read.reset();
            m_peek_write.reset();
        }
        return false;
    }
    // Reads back as much as tee has just copied, which also empties the private pipe for the next
    // look; leftovers would be mistaken for the start of a later report.
    const ssize_t looked = ::read(m_peek_read.get(), seen.data(), static_cast<std::size_t>(copied));
    if (looked <= 0) {
        m_peek_read.reset();
        m_peek_write.reset();
        return false;
    }
    const std::size_t span =
        point_report_span(std::string_view(seen.data(), static_cast<std::size_t>(looked)));
    // What is taken is what this read returns, whatever the look showed.
    const ssize_t got = system_calls().read(m_fd.get(), m_taken.data(), span);
    if (got <= 0) {
        return false;
    }
    m_taken_at = 0;
    m_taken_size = static_cast<std::size_t>(got);
    return true;
}

// Bytes already taken go out first, before the end or a terminate request is looked at. The end is
// remembered, so later calls return nullopt without touching the device.
std::optional<std::uint8_t> LinuxPointDevice::read_byte() {
    if (m_taken_at < m_taken_size) {
        return m_taken[m_taken_at++];
    }
    if (m_at_end) {
        return std::nullopt;
    }
    for (;;) {
        if (m_signals.terminate_requested()) {
            throw TerminateRequest();
        }
        if (m_known_waiting <= 0) {
            // A zero result goes back to the top, where a terminate request is noticed before the
            // next wait.
            if (m_wait.until(m_fd.get(), POLLIN, -1) == 0) {
                continue;
            }
            if (m_peek_read && take_report()) {
                return m_taken[m_taken_at++];
            }
            // How many bytes the next reads will find at once (a device
            // that cannot say is waited for before every byte).
            if (::ioctl(m_fd.get(), FIONREAD, &m_known_waiting) != 0) {
                m_known_waiting = 0;
            }
        }
        std::uint8_t byte = 0;
        const ssize_t got = system_calls().read(m_fd.get(), &byte, 1);
        if (got == 1) {
            --m_known_waiting;
            return byte;
        }
        // The count no longer holds after a read that brought nothing, so a retry goes through the
        // wait again.
        m_known_waiting = 0;
        if (got == 0) {
            m_at_end = true;
            return std::nullopt;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
        }
        throw Fault(fault_code::device_io_error,
                    std::string("failed a read: ") + std::strerror(errno));
    }
}

} // namespace tp
