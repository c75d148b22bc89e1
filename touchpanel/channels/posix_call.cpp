/*
 * Wraps write, read and poll so that callers need not handle partial transfers, interruptions and
 * full buffers themselves. write_all waits as long as it takes but gives up when its stop callback
 * says so, while write_within is bounded by a deadline instead. A wake descriptor ties the waits
 * to other threads and signal handlers: post_wake_fd makes it readable, which ends a poll, and the
 * waiting side drains it so that the next poll can block again.
 */
#include "posix_call.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>

namespace tp {

WriteResult write_all(int fd, std::string_view bytes, int wake_fd, const std::function<bool()>& stop,
                      std::size_t* written) {
    const std::size_t total = bytes.size();
    // bytes shrinks from the front as data goes out, so the difference is what was written, on
    // failure and stop as well.
    const auto result = [&](WriteResult outcome) {
        if (written != nullptr) {
            *written = total - bytes.size();
        }
        return outcome;
    };
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            // A blocking write that a signal cut short returns what it wrote.
            bytes.remove_prefix(static_cast<std::size_t>(put));
            // Stop is asked only while bytes remain, so a write that has just finished reports
            // done even with a stop pending.
            if (!bytes.empty() && stop()) {
                return result(WriteResult::stopped);
            }
            continue;
        }
        if (put < 0 && errno == EINTR) {
            if (stop()) {
                return result(WriteResult::stopped);
            }
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
            const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno != EINTR) {
                return result(WriteResult::failed);
            }
            // Drained before stop is asked: a post that comes after the drain stays readable and
            // ends the next poll, whereas draining afterwards could swallow it.
            if ((fds[1].revents & POLLIN) != 0) {
                drain_wake_fd(wake_fd);
            }
            if (stop()) {
                return result(WriteResult::stopped);
            }
            // If the descriptor is also writable, the loop goes on and lets the next write find
            // the error.
            if ((fds[0].revents & POLLOUT) == 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return result(WriteResult::failed);
            }
            continue;
        }
        return result(WriteResult::failed);
    }
    return result(WriteResult::done);
}

bool write_within(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        return false;
    }
    // The flag belongs to the open file description, which duplicated descriptors share, so it is
    // put back before returning.
    if ((flags & O_NONBLOCK) == 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(put));
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Rounded up so that a remainder of 0.4 ms waits 1 ms instead of counting as expired.
            // The deadline matters only once a write would block; bytes that fit at once go out
            // even after it.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            pollfd ready{fd, POLLOUT, 0};
            if (left > 0 && ::poll(&ready, 1, static_cast<int>(left)) >= 0) {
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
    // With no descriptor to read, only the wake entry is polled, and the result is a wake or a
    // timeout.
    const nfds_t count = fd >= 0 ? 2 : 1;
    const int ready = ::poll(fds, count, timeout_ms);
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
    // Errors and hang-ups count as ready too, leaving the caller's read to find them. Ready also
    // wins over a wake that came at the same time and is already drained, so callers must check
    // their own flags after either result.
    if (count == 2 && fds[1].revents != 0) {
        return WaitResult::ready;
    }
    return WaitResult::woken;
}

void drain_wake_fd(int wake_fd) {
    if (wake_fd < 0) {
        return;
    }
    // In an eventfd's default mode one eight-byte read resets the counter, so any number of
    // earlier posts make a single wake.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_fd, &count, sizeof count);
}

void post_wake_fd(int wake_fd) {
    if (wake_fd < 0) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake_fd, &one, sizeof one);
}

} // namespace tp
