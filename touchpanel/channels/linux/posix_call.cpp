/*
 * Bounded writing and waiting on plain descriptors, built on poll(). Writing alternates between
 * write() and a wait for room until the bytes or the time run out. Waiting watches a wake
 * descriptor beside the caller's own, so a post to it ends the wait early, and takes that post off
 * before returning.
 */
#include "touchpanel/channels/linux/posix_call.hpp"

#include "tp/clock.hpp"
#include "tp/system_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

namespace tp {

bool write_within(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    if ((flags & O_NONBLOCK) == 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    while (!bytes.empty()) {
        const ssize_t put = system_calls().write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            // A short write leaves the tail: 10 bytes with 4 taken go round again with 6.
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int left = milliseconds_until(deadline);
            pollfd ready{fd, POLLOUT, 0};
            // A poll() that times out returns 0 and still earns one last write; if that is refused
            // with no time left, the loop ends.
            if (left > 0 && system_calls().poll(&ready, 1, left) >= 0) {
                continue;
            }
        }
        break;
    }
    if ((flags & O_NONBLOCK) == 0) {
        ::fcntl(fd, F_SETFL, flags);
    }
    return bytes.empty();
}

WaitResult wait_readable(int fd, int wake_fd, int timeout_ms) {
    pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    // The wake descriptor sits first so that a count of 1 leaves out an absent fd.
    const nfds_t count = fd >= 0 ? 2 : 1;
    const int ready = system_calls().poll(fds, count, timeout_ms);
    if (ready < 0) {
        // An interrupting signal has written the wake descriptor as well.
        drain_wake_fd(wake_fd);
        return WaitResult::woken;
    }
    if (ready == 0) {
        return WaitResult::timed_out;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        drain_wake_fd(wake_fd);
    }
    // Any event counts, so a hang-up or error without POLLIN is ready too. When both fire, ready
    // wins and the wake is already drained.
    if (count == 2 && fds[1].revents != 0) {
        return WaitResult::ready;
    }
    return WaitResult::woken;
}

void drain_wake_fd(int wake_fd) {
    if (wake_fd < 0) {
        return;
    }
    // An eventfd read fails with a buffer under eight bytes.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = system_calls().read(wake_fd, &count, sizeof count);
}

void post_wake_fd(int wake_fd) {
    if (wake_fd < 0) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake_fd, &one, sizeof one);
}

} // namespace tp
