#pragma once
// UniqueFd: one owned file descriptor, closed when the owner goes; the
// terminal, pop, pointd and the demo all hold their descriptors in it.
//
// Moves hand the descriptor on; `release` gives it up without closing. The
// close is not retried on EINTR: on Linux the descriptor is gone either way,
// and a second close could hit a descriptor another thread just opened.

#include <unistd.h>

#include <utility>

namespace tp {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }

    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1) {
        const int old = std::exchange(m_fd, fd);
        if (old >= 0) {
            ::close(old);
        }
    }

  private:
    int m_fd = -1;
};

} // namespace tp
