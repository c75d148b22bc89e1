#pragma once
// A file descriptor that closes itself, and the EINTR retry every system call
// of pointd goes through.
//
// `UniqueFd` owns one descriptor (or none, -1) and closes it when destroyed
// or reset; it moves but does not copy. close() is not retried: Linux has
// released the descriptor even when close() reports EINTR.

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace pointd {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

// Calls `call` again for as long as it fails with EINTR.
template <typename Call> auto retry_eintr(Call call) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) {
            return result;
        }
    }
}

} // namespace pointd
