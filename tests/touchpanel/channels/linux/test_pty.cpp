/*
 * Support for the device tests: scoped environment changes, bounded polling, and terminal settings
 * read before and after a port's use and then compared.
 */
#include "tests/touchpanel/channels/linux/test_pty.hpp"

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

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        // Copied because setenv may invalidate getenv's pointer; left empty for an unset variable,
        // so the destructor removes it instead.
        m_old = old;
    }
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Checked only after the condition fails, so even a zero limit tries it once, and a sleep
        // past the deadline is followed by one last try.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

termios settings_of(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        throw std::runtime_error("tcgetattr");
    }
    return settings;
}

bool same_settings(const termios& a, const termios& b) {
    // Compared by field, since a memcmp of whole structures could trip over padding.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

} // namespace tp::test
