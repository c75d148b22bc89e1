/*
 * Makes a pseudo-terminal and, once publish is called, a symbolic link to its slave side.
 * m_published is set only after symlink has succeeded, so the destructor of an object that made no
 * link leaves the path alone. The destructor's body runs before m_pty is destroyed, so the slave
 * path is still there to compare with.
 */
#include "tools/sim/linked_pty.hpp"

#include "tp/unique_fd.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tp::sim {

LinkedPty::LinkedPty(std::string link_path)
    : m_pty(SlaveSettings::raw), m_link(std::move(link_path)) {
    m_pty.make_nonblocking();
}

LinkedPty::~LinkedPty() {
    if (!m_published) {
        return;
    }
    struct stat info {};
    if (::lstat(m_link.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return;
    }
    // One byte longer than our path, because readlink cuts a longer target without an error. For
    // /dev/pts/1 a link to /dev/pts/12 gives 11 bytes, not 10, and is left alone.
    std::string target(m_pty.slave_path().size() + 1, '\0');
    const ssize_t n = ::readlink(m_link.c_str(), target.data(), target.size());
    if (n >= 0 && static_cast<std::size_t>(n) == m_pty.slave_path().size() &&
        target.compare(0, static_cast<std::size_t>(n), m_pty.slave_path()) == 0) {
        ::unlink(m_link.c_str());
    }
}

void LinkedPty::check_free(const std::string& link_path) {
    struct stat info {};
    if (::lstat(link_path.c_str(), &info) == 0) {
        throw std::runtime_error(link_path +
                                 " already exists; the sim makes a new link and replaces nothing");
    }
    if (errno != ENOENT) {
        throw std::runtime_error("cannot use " + link_path + ": " + std::strerror(errno));
    }
}

void LinkedPty::publish() {
    if (::symlink(m_pty.slave_path().c_str(), m_link.c_str()) != 0) {
        throw std::runtime_error("cannot make the link " + m_link + ": " + std::strerror(errno));
    }
    m_published = true;
}

std::optional<int> LinkedPty::unread() const {
    const tp::UniqueFd slave(
        ::open(m_pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    int count = 0;
    if (!slave || ::ioctl(slave.get(), FIONREAD, &count) != 0) {
        return std::nullopt;
    }
    return count;
}

} // namespace tp::sim
