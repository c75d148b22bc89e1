#pragma once
// ScriptedWrites: puts a table of system calls in place (tp/system_calls.hpp)
// whose writes follow a script, one step per write call: interrupted by a
// signal (EINTR), the descriptor full (EAGAIN), a short write of a few bytes,
// or a failure with an error number. Once the script is used up, writes are
// the system's own again. Reads and polls are always the system's own; polls
// are counted, as a write loop that met EAGAIN must wait in one.
//
// Only writes to `fd` follow the script (every descriptor when it is -1).
// One ScriptedWrites at a time, on the thread that drives the code.

#include "tp/system_calls.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace tp::test {

struct WriteStep {
    enum class Kind { interrupted, full, short_write, failure };
    Kind kind;
    std::size_t bytes = 0; // short_write: at most this many
    int error = 0;         // failure: errno

    static WriteStep interrupted() { return {Kind::interrupted}; }
    static WriteStep full() { return {Kind::full}; }
    static WriteStep short_write(std::size_t bytes) { return {Kind::short_write, bytes}; }
    static WriteStep failure(int error) { return {Kind::failure, 0, error}; }

    friend std::ostream& operator<<(std::ostream& os, const WriteStep& step) {
        switch (step.kind) {
        case Kind::interrupted:
            return os << "EINTR";
        case Kind::full:
            return os << "EAGAIN";
        case Kind::short_write:
            return os << "short " << step.bytes;
        case Kind::failure:
            return os << "error " << step.error;
        }
        return os;
    }
};

// A named script, for tables of cases.
struct WriteScript {
    const char* name;
    std::vector<WriteStep> script;
    friend void PrintTo(const WriteScript& s, std::ostream* os) { *os << s.name; }
};

// Scripts after which every byte must have arrived, in order.
inline const std::vector<WriteScript>& whole_write_scripts() {
    static const std::vector<WriteScript> scripts = {
        {"Interrupted", {WriteStep::interrupted()}},
        {"Full", {WriteStep::full()}},
        {"ShortWrites", {WriteStep::short_write(2), WriteStep::short_write(1)}},
        {"EveryKind",
         {WriteStep::short_write(1), WriteStep::interrupted(), WriteStep::full(),
          WriteStep::short_write(3)}},
    };
    return scripts;
}

class ScriptedWrites {
  public:
    explicit ScriptedWrites(std::vector<WriteStep> script, int fd = -1) : m_installed(table()) {
        state() = State{std::move(script), fd, 0, 0, 0};
    }
    ScriptedWrites(const ScriptedWrites&) = delete;
    ScriptedWrites& operator=(const ScriptedWrites&) = delete;

    // Write calls on the scripted descriptor, and polls, since installed.
    std::size_t writes() const { return state().writes; }
    std::size_t polls() const { return state().polls; }
    // Script steps not used yet.
    std::size_t steps_left() const { return state().script.size() - state().next; }

  private:
    struct State {
        std::vector<WriteStep> script;
        int fd = -1;
        std::size_t next = 0;
        std::size_t writes = 0;
        std::size_t polls = 0;
    };
    static State& state() {
        static State s;
        return s;
    }
    static ssize_t write(int fd, const void* bytes, std::size_t size) {
        State& s = state();
        if (s.fd >= 0 && fd != s.fd) {
            return posix_system_calls().write(fd, bytes, size);
        }
        ++s.writes;
        if (s.next == s.script.size()) {
            return posix_system_calls().write(fd, bytes, size);
        }
        const WriteStep step = s.script[s.next++];
        switch (step.kind) {
        case WriteStep::Kind::interrupted:
            errno = EINTR;
            return -1;
        case WriteStep::Kind::full:
            errno = EAGAIN;
            return -1;
        case WriteStep::Kind::short_write:
            return posix_system_calls().write(fd, bytes, std::min(size, step.bytes));
        case WriteStep::Kind::failure:
            errno = step.error;
            return -1;
        }
        return -1;
    }
    static int poll(pollfd* fds, nfds_t count, int timeout_ms) {
        ++state().polls;
        return posix_system_calls().poll(fds, count, timeout_ms);
    }
    static const SystemCalls& table() {
        static const SystemCalls calls{posix_system_calls().read, &ScriptedWrites::write,
                                       &ScriptedWrites::poll};
        return calls;
    }

    ScopedSystemCalls m_installed;
};

} // namespace tp::test
