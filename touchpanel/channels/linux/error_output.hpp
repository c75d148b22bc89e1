#pragma once
// Standard error for the diagnostics, written so that it can never hold the
// terminal up.
//
// A standard error that takes no output (a pipe whose reader stopped
// reading, a journal stream socket behind a stuck journald, a terminal whose
// output is stopped) must not keep the terminal from its work or from
// ending on a terminate request. So every write is non-blocking on a file
// description of our own: a socket is sent to with MSG_DONTWAIT; a pipe,
// FIFO or terminal is opened again through /proc/self/fd with O_NONBLOCK
// when the first line is written (the description standard error shares
// with the interpreter and whoever started us keeps its flags); a regular file is written as it is,
// since it never waits for a reader. Where the second open is refused, the shared description is
// made non-blocking only for the time of one write (posix_call.hpp's `write_within`).
//
// `write` takes one whole line. A line that finds no room at all is not
// written (false); one that went out in part gets `finish_grace` for the
// rest, and is then cut, and the next line written begins with a line feed,
// so a reader never sees two lines glued into one. Not thread-safe: the
// caller serialises.

#include "tp/unique_fd.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tp {

class ErrorOutput {
  public:
    static constexpr std::chrono::milliseconds finish_grace{100};

    // Looks at `fd` once, now; `fd` is not owned.
    explicit ErrorOutput(int fd);

    // True when every byte of `line` went out.
    bool write(std::string_view line);

  private:
    enum class Kind { file, socket, own_description, shared_description };

    // Writes what it can of `bytes` at once; the bytes taken, -1 on failure.
    long write_some(std::string_view bytes);
    void reopen();
    bool finish(std::string_view rest);

    int m_fd;
    Kind m_kind = Kind::file;
    UniqueFd m_own;
    bool m_reopen = false;
    bool m_cut = false;
    std::string m_pending;
};

} // namespace tp
