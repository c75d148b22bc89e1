#include "drvsetup/file_system.hpp"

#include <utility>

namespace drvsetup {

File::File(File&& other) noexcept
    : m_fs(std::exchange(other.m_fs, nullptr)), m_fd(std::exchange(other.m_fd, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        m_fs = std::exchange(other.m_fs, nullptr);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

File::~File() {
    close();
}

bool File::close() {
    if (m_fd < 0) {
        return true;
    }
    // Cleared before the call, so that a failed close is not repeated on a number that may be in
    // use again.
    const int fd = std::exchange(m_fd, -1);
    return m_fs->close(fd);
}

bool write_all_at(FileSystem& fs, int fd, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        const IoResult put = fs.write_at(fd, bytes, offset);
        if (put.error != 0 || put.count == 0 || put.count > bytes.size()) {
            return false;
        }
        // If 4 of 10 bytes went out at offset 0, the next call writes 6 at offset 4.
        bytes.remove_prefix(put.count);
        offset += put.count;
    }
    return true;
}

// A failure and an early end look alike, so callers compare the total with the size of `into`.
std::size_t read_full(FileSystem& fs, int fd, std::span<char> into) {
    std::size_t total = 0;
    while (total < into.size()) {
        const IoResult got = fs.read(fd, into.subspan(total));
        if (got.error != 0 || got.count == 0 || got.count > into.size() - total) {
            break;
        }
        total += got.count;
    }
    return total;
}

} // namespace drvsetup
