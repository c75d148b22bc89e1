/*
 * Gives tests a terminal line without hardware, along with scratch directories and a restorable
 * environment. A test holds the pseudo-terminal's master and hands the slave path to the code it
 * drives, so bytes written here arrive there as received input, and that code's output comes back
 * through the two reads. Setup failures throw, while a read that runs out of time returns what it
 * has, so callers must check the length.
 */
#include "test_pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tp::test {

Pty::Pty() {
    m_master.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    // The slave stays locked until unlockpt succeeds, so both calls must come before anyone opens
    // its path.
    if (!m_master || ::grantpt(m_master.get()) != 0 || ::unlockpt(m_master.get()) != 0) {
        throw std::runtime_error("cannot make a pseudo-terminal");
    }
    char name[128] = {};
    if (::ptsname_r(m_master.get(), name, sizeof name) != 0) {
        throw std::runtime_error("ptsname_r");
    }
    m_slave_path = name;
}

void Pty::write(std::string_view bytes) const {
    while (!bytes.empty()) {
        // The kernel may take fewer bytes than offered; only those taken are dropped from the
        // view, and the loop offers the rest.
        const ssize_t put = ::write(m_master.get(), bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            throw std::runtime_error("write to pty master failed");
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

std::string Pty::read(std::size_t count, std::chrono::milliseconds limit) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{m_master.get(), POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the time left is worked out
        // afresh, so retries do not extend the limit.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        // Capped at the bytes still wanted, so anything beyond count stays queued for the next
        // read.
        const ssize_t n = ::read(m_master.get(), buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::string Pty::read_available(std::chrono::milliseconds quiet) const {
    std::string got;
    for (;;) {
        pollfd fd{m_master.get(), POLLIN, 0};
        // The quiet time starts again after each chunk, so a sender that never pauses keeps this
        // call from returning.
        if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0) {
            return got;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_master.get(), buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

UniqueFd Pty::open_slave() const {
    UniqueFd fd(::open(m_slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        throw std::runtime_error("cannot open pty slave");
    }
    return fd;
}

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, which is why the pattern is a writable
    // string and becomes the path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tp-linux-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Directories a test made unreadable must be opened again to be removed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             m_path, std::filesystem::directory_options::skip_permission_denied, ignored)) {
        ::chmod(entry.path().c_str(), 0700);
    }
    std::filesystem::remove_all(m_path, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) {
        m_old = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was unset is removed again rather than left empty, since code can tell the
    // two apart.
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero, and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const std::string& path, std::string_view contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

bool file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

termios settings_of(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        throw std::runtime_error("tcgetattr");
    }
    return settings;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

} // namespace tp::test
