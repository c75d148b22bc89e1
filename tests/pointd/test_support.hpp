#pragma once
// Helpers for pointd's tests that touch the system: reading lines from a
// descriptor with a deadline, the event script fed live through a FIFO, a
// touchscreen as libevdev describes one, and the pointd program as a child
// process that is killed and reaped if a test leaves it running. The
// temporary directory, the files and the child underneath are the
// test-support library's.

#include "tp/unique_fd.hpp"
#include "tp_test/child.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct libevdev;

namespace pointd::test {

// A scripted panel of 0..799 by 0..499 (pointd's --events format): a reading
// x lands in column x/10 + 1, y in row y/20 + 1.
inline constexpr const char* scripted_panel = "name Scripted panel\n"
                                              "abs ABS_X 0 799\n"
                                              "abs ABS_Y 0 499\n"
                                              "key BTN_TOUCH\n";
// A touch at the reading (x, y), and the finger lifted, as script lines.
std::string scripted_touch(int x, int y);
inline const std::string scripted_lift = "EV_KEY BTN_TOUCH 0\nEV_SYN SYN_REPORT\n";

using tp::test::TempDir;
using tp::test::write_file;
// Reads a file whole; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    return tp::test::read_file_or_empty(path);
}

// Reads one line ended by CR LF from `fd` (one byte per read, as the
// terminal does), waiting at most `timeout`; nothing on time-out or end of
// file. `eof` is set when the end of file was met.
std::optional<std::string> read_report(int fd, std::chrono::milliseconds timeout,
                                       bool* eof = nullptr);

// Reads reports until one differs from "0"; nothing on time-out.
std::optional<std::string> read_until_not_zero(int fd, std::chrono::milliseconds timeout);

// Unread bytes in a pipe, from either end.
int unread_bytes(int fd);

// Waits until `path` exists.
bool wait_for_path(const std::string& path, std::chrono::milliseconds timeout);

// The event script fed live: the writing end of the FIFO at `path`, opened
// non-blocking once pointd has opened it for reading; empty when that has
// not happened within `timeout`.
tp::UniqueFd open_events_writer(const std::string& path, std::chrono::milliseconds timeout);
// Writes `text` into the events FIFO in one write; false unless all of it
// went.
bool send_events(int fd, std::string_view text);
// Waits until pointd has read everything written into the events FIFO so
// far; false when bytes are still unread after `timeout`.
bool wait_until_taken(int fd, std::chrono::milliseconds timeout);

struct LibevdevFree {
    void operator()(libevdev* device) const;
};
using LibevdevDevice = std::unique_ptr<libevdev, LibevdevFree>;

// A touchscreen as libevdev describes one, named `name`: ABS_X over
// 0..max_x and ABS_Y over 0..max_y, `slots` multitouch slots with tracking
// ids and positions over the same ranges, BTN_TOUCH and INPUT_PROP_DIRECT.
LibevdevDevice touchscreen_description(const std::string& name, int max_x, int max_y, int slots);

class ChildProcess {
  public:
    // Runs `argv` in `directory` with standard output and error to the files
    // given (standard input from /dev/null).
    ChildProcess(const std::vector<std::string>& argv, const std::string& directory,
                 const std::string& out_file, const std::string& err_file);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return m_child.pid(); }
    void signal(int number) const;
    // The exit status, or nothing if it has not ended within `timeout`
    // (then it is left running). A death by signal gives 128 + the signal.
    std::optional<int> wait(std::chrono::milliseconds timeout);

  private:
    tp::test::Child m_child;
};

} // namespace pointd::test
