/*
 * Lets tests drive and watch a running pointd from outside: they read its report lines from a
 * descriptor, feed its events FIFO and run it as a child; a libevdev device can also be described
 * without hardware. The helpers that loop fix a deadline on the steady clock at entry and retry
 * until it passes, so a change of wall time cannot stretch or cut a wait. Live events go through
 * open_events_writer, then send_events, then wait_until_taken.
 */
#include "tests/pointd/test_support.hpp"

#include "tp/unique_fd.hpp"

#include <libevdev/libevdev.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace pointd::test {

// For example, (395, 430) lands in column 395/10 + 1 = 40 and row 430/20 + 1 = 22, reported as "T
// 040 022".
std::string scripted_touch(int x, int y) {
    return "EV_KEY BTN_TOUCH 1\nEV_ABS ABS_X " + std::to_string(x) + "\nEV_ABS ABS_Y " +
           std::to_string(y) + "\nEV_SYN SYN_REPORT\n";
}

using Clock = std::chrono::steady_clock;

// The time left is worked out anew for each byte, so a slow writer cannot extend the total. On
// time-out the part of a line already read is dropped, and a later call starts after it.
std::optional<std::string> read_report(int fd, std::chrono::milliseconds timeout, bool* eof) {
    const auto deadline = Clock::now() + timeout;
    std::string line;
    if (eof != nullptr) {
        *eof = false;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast truncates toward zero, so less than 1 ms past the deadline still counts as 0
        // and polls once without waiting; a zero timeout can therefore pick up bytes already
        // there.
        if (left.count() < 0) {
            return std::nullopt;
        }
        pollfd ready{fd, POLLIN, 0};
        // A time-out and an error such as EINTR both go back to the deadline check, which decides
        // whether to give up.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char byte = 0;
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 0) {
            if (eof != nullptr) {
                *eof = true;
            }
            return std::nullopt;
        }
        if (n < 0) {
            continue;
        }
        if (byte == '\r') {
            char lf = 0;
            // The LF is read without another poll, so on a non-blocking descriptor it must already
            // be there. A wrong ending comes back as text that matches no report, which makes the
            // failing comparison show the cause.
            if (::read(fd, &lf, 1) != 1 || lf != '\n') {
                return "<CR not followed by LF>";
            }
            return line;
        }
        line += byte;
    }
}

std::optional<std::string> read_until_not_zero(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        auto report = read_report(fd, left);
        if (!report || *report != "0") {
            return report;
        }
    }
}

int unread_bytes(int fd) {
    // Stays -1 if the ioctl fails; wait_until_taken then stops waiting and returns false.
    int unread = -1;
    ::ioctl(fd, FIONREAD, &unread);
    return unread;
}

bool wait_for_path(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (::access(path.c_str(), F_OK) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

tp::UniqueFd open_events_writer(const std::string& path, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // A non-blocking open for writing fails with ENXIO while a FIFO has no reader, so success
        // shows that the other side has opened it.
        tp::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd) {
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return tp::UniqueFd();
}

bool send_events(int fd, std::string_view text) {
    // A short count and -1 both fail the comparison, and nothing is sent again.
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool wait_until_taken(int fd, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (unread_bytes(fd) > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Counted afresh, so bytes taken during the last sleep still count. Taken means read from the
    // FIFO, not yet acted on.
    return unread_bytes(fd) == 0;
}

void LibevdevFree::operator()(libevdev* device) const {
    libevdev_free(device);
}

LibevdevDevice touchscreen_description(const std::string& name, int max_x, int max_y, int slots) {
    LibevdevDevice device(libevdev_new());
    libevdev_set_name(device.get(), name.c_str());
    // The fields are value, minimum, maximum, fuzz, flat and resolution; the maximum is inclusive,
    // hence slots - 1 below.
    const input_absinfo x{0, 0, max_x, 0, 0, 0};
    const input_absinfo y{0, 0, max_y, 0, 0, 0};
    const input_absinfo slot{0, 0, slots - 1, 0, 0, 0};
    const input_absinfo ids{0, 0, 65535, 0, 0, 0};
    libevdev_enable_event_code(device.get(), EV_ABS, ABS_X, &x);
    libevdev_enable_event_code(device.get(), EV_ABS, ABS_Y, &y);
    libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_SLOT, &slot);
    libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_TRACKING_ID, &ids);
    libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_POSITION_X, &x);
    libevdev_enable_event_code(device.get(), EV_ABS, ABS_MT_POSITION_Y, &y);
    libevdev_enable_event_code(device.get(), EV_KEY, BTN_TOUCH, nullptr);
    libevdev_enable_property(device.get(), INPUT_PROP_DIRECT);
    return device;
}

namespace {

tp::test::ChildSetup setup_of(const std::vector<std::string>& argv, const std::string& directory,
                              const std::string& out_file, const std::string& err_file,
                              tp::UniqueFd& out, tp::UniqueFd& err) {
    out.reset(::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    err.reset(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out || !err) {
        throw std::runtime_error("cannot make " + out_file + " or " + err_file);
    }
    return {.argv = argv, .cwd = directory, .stdout_fd = out.get(), .stderr_fd = err.get()};
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& directory,
                           const std::string& out_file, const std::string& err_file)
    : m_child([&] {
          // Child's setup holds only the raw descriptor numbers, so these owners must live until
          // Child is constructed; after that this process closes its copies.
          tp::UniqueFd out;
          tp::UniqueFd err;
          return tp::test::Child(setup_of(argv, directory, out_file, err_file, out, err));
      }()) {}

ChildProcess::~ChildProcess() = default;

void ChildProcess::signal(int number) const {
    m_child.signal(number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto status = m_child.wait_for(timeout);
    if (!status) {
        return std::nullopt;
    }
    // Death by SIGTERM (15) gives 143 and by SIGKILL (9) gives 137; a program that exits with such
    // a status itself looks the same.
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
}

} // namespace pointd::test
