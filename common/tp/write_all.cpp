#include "tp/write_all.hpp"

#include "tp/system_calls.hpp"
#include "tp/unique_fd.hpp"

#include <sys/timerfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tp {

namespace {

void drain(int wake_fd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = system_calls().read(wake_fd, &count, sizeof count);
}

enum class Step { wrote, full, failed };

// One write of what is left of `bytes`: `wrote` when some went (taken off
// `bytes`) or a signal interrupted it, `full` when a non-blocking
// descriptor has no room, `failed` otherwise, with errno saying why.
Step write_step(int fd, std::string_view& bytes) {
    const ssize_t put = system_calls().write(fd, bytes.data(), bytes.size());
    if (put > 0) {
        // A blocking write that a signal cut short returns what it wrote.
        bytes.remove_prefix(static_cast<std::size_t>(put));
        return Step::wrote;
    }
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return Step::full;
    }
    if (put < 0 && errno == EINTR) {
        return Step::wrote;
    }
    if (put == 0) {
        errno = EIO;
    }
    return Step::failed;
}

} // namespace

WriteResult write_all(int fd, std::string_view bytes, int wake_fd,
                      const std::function<bool()>& stop, std::size_t* written) {
    const std::size_t total = bytes.size();
    const auto result = [&](WriteResult outcome) {
        if (written != nullptr) {
            *written = total - bytes.size();
        }
        return outcome;
    };
    while (!bytes.empty()) {
        const Step step = write_step(fd, bytes);
        if (step == Step::full) {
            // Full: wait for room, or for the wake descriptor.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
            if (system_calls().poll(fds, wake_fd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
                return result(WriteResult::failed);
            }
            if ((fds[1].revents & POLLIN) != 0) {
                drain(wake_fd);
            }
            if (stop()) {
                return result(WriteResult::stopped);
            }
            if ((fds[0].revents & POLLOUT) == 0 &&
                (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                errno = (fds[0].revents & POLLHUP) != 0 ? EPIPE : EIO;
                return result(WriteResult::failed);
            }
            continue;
        }
        if (step == Step::failed) {
            return result(WriteResult::failed);
        }
        if (!bytes.empty() && stop()) {
            return result(WriteResult::stopped);
        }
    }
    return result(WriteResult::done);
}

bool write_all(int fd, std::string_view bytes) {
    return write_all(fd, bytes, -1, [] { return false; }) == WriteResult::done;
}

bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds patience) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + patience;
    const auto out_of_time = [&] { return Clock::now() >= deadline; };
    if (bytes.empty()) {
        return true;
    }
    // The first write most often takes every byte: it needs no timer. What
    // it leaves goes on in the loop, once the time is asked as the loop asks
    // it after a short, interrupted or full write.
    if (write_step(fd, bytes) == Step::failed) {
        return false;
    }
    if (bytes.empty()) {
        return true;
    }
    if (out_of_time()) {
        errno = ETIMEDOUT;
        return false;
    }
    // A timer on the same clock wakes the wait for room at the deadline; it
    // is armed for a nanosecond at least, since zero would leave it off.
    const UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer) {
        return false;
    }
    const long long nanoseconds = std::max<long long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count(), 1);
    itimerspec at{};
    at.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    at.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    if (::timerfd_settime(timer.get(), 0, &at, nullptr) != 0) {
        return false;
    }
    const WriteResult outcome = write_all(fd, bytes, timer.get(), out_of_time);
    if (outcome == WriteResult::stopped) {
        errno = ETIMEDOUT;
    }
    return outcome == WriteResult::done;
}

} // namespace tp
