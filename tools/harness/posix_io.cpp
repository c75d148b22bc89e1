#include "tools/harness/posix_io.hpp"

#include <unistd.h>

#include <array>
#include <system_error>

namespace tp::harness {

void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Reads until the descriptor would block, so bytes that came before a hang-up are returned
// together with `closed`. On a blocking descriptor it would wait for more.
ReadResult read_some(int fd) {
    ReadResult result;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = retry_eintr([&] { return ::read(fd, buffer.data(), buffer.size()); });
        if (n > 0) {
            result.bytes.append(buffer.data(), static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return result;
        }
        // End of file, or EIO from a pseudo-terminal whose other side is gone.
        result.closed = true;
        return result;
    }
}

} // namespace tp::harness
