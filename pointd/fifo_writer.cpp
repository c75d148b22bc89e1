/*
 * Turns a path into an open FIFO and passes report lines to whatever reads it. Opening creates the
 * FIFO if need be, opens it, and then checks the descriptor itself, so an object exists only with
 * a descriptor known to be a FIFO. The caller asks for unread bytes first and then writes; both
 * calls use that one descriptor.
 */
#include "pointd/fifo_writer.hpp"
#include "tp/retry_eintr.hpp"

#include "pointd/errors.hpp"
#include "pointd/touch_report.hpp"
#include "tp/escaped_bytes.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace pointd {
namespace {

// Takes the error number as an argument because building the two strings at the call could change
// errno.
[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
    throw PointdError(concat(what, " ", tp::escaped(path), ": ", errno_text(error)), error);
}

void make_fifo_if_missing(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (!S_ISFIFO(info.st_mode)) {
            throw PointdError(tp::escaped(path) +
                              " exists and is not a FIFO; remove it or choose another "
                              "path with --output");
        }
        return;
    }
    // Only a missing path leads on to mkfifo; a failure such as a forbidden directory ends here
    // with its own message.
    if (const int error = errno; error != ENOENT) {
        fail(path, "cannot use", error);
    }
    if (::mkfifo(path.c_str(), 0644) != 0) {
        // EEXIST means that something appeared at the path after the stat. It is accepted here
        // because open checks the type again.
        if (const int error = errno; error != EEXIST) {
            fail(path, "cannot make the FIFO", error);
        }
    }
}

} // namespace

FifoWriter FifoWriter::open(const std::string& path) {
    make_fifo_if_missing(path);
    tp::UniqueFd fd(tp::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (!fd) {
        const int error = errno;
        fail(path, "cannot open", error);
    }
    // Checks the opened descriptor, not the path, which may have come to name something else since
    // the first check.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        const int error = errno;
        fail(path, "cannot use", error);
    }
    if (!S_ISFIFO(info.st_mode)) {
        throw PointdError(tp::escaped(path) + " is not a FIFO");
    }
    return FifoWriter(path, std::move(fd));
}

bool FifoWriter::reader_behind() const {
    int unread = 0;
    if (::ioctl(m_fd.get(), FIONREAD, &unread) != 0) {
        const int error = errno;
        fail(m_path, "cannot ask the unread bytes of", error);
    }
    return unread > 0;
}

bool FifoWriter::write_report(std::string_view line) {
    std::string bytes(line);
    bytes += line_end;
    const ssize_t written =
        tp::retry_eintr([&] { return ::write(m_fd.get(), bytes.data(), bytes.size()); });
    if (written < 0) {
        const int error = errno;
        // A full pipe took none of the bytes, so the caller may offer a report again later.
        if (error == EAGAIN) {
            return false;
        }
        fail(m_path, "cannot write to", error);
    }
    if (static_cast<std::size_t>(written) != bytes.size()) {
        throw PointdError("short write to " + tp::escaped(m_path));
    }
    return true;
}

} // namespace pointd
