/*
 * Sends a whole buffer by shrinking the unwritten view after each partial write, and sleeps in
 * poll only once the descriptor has refused bytes.
 */
#include "output.hpp"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace pop {
namespace {

bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, -1);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
}

} // namespace

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_writable(fd)) {
                return false;
            }
        } else {
            // A write that takes 0 bytes also ends here, so the loop cannot spin.
            return false;
        }
    }
    return true;
}

} // namespace pop
