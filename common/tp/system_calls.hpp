#pragma once
// system_calls: the table of descriptor calls that the shared write loops
// (write_all.hpp) and the terminal's devices go through, so that a test can
// put in calls of its own that fail, are interrupted (EINTR), find the
// descriptor full (EAGAIN) or take fewer bytes than asked.
//
// The table in use is the system's own until a `ScopedSystemCalls` puts
// another in place for its lifetime. Only one thread may swap the table, and
// only while no other thread goes through it: tests swap it around the code
// they drive on their own thread.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace tp {

struct SystemCalls {
    ssize_t (*read)(int fd, void* buffer, std::size_t size);
    ssize_t (*write)(int fd, const void* bytes, std::size_t size);
    int (*poll)(pollfd* fds, nfds_t count, int timeout_ms);
};

// The calls in use.
const SystemCalls& system_calls();
// The system's own calls.
const SystemCalls& posix_system_calls();

class ScopedSystemCalls {
  public:
    explicit ScopedSystemCalls(const SystemCalls& calls);
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;
    ~ScopedSystemCalls();

  private:
    const SystemCalls* m_saved;
};

} // namespace tp
