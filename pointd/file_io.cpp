/*
 * Reads small files whole and replaces them whole. Reading checks the opened descriptor and then
 * collects chunks up to a limit. Writing fills a temporary file in the target's directory and
 * renames it over the target as the last step, so a failure at an earlier step leaves the target
 * as it was. The trial run before a write creates the same temporary name, and so meets the same
 * directory errors.
 */
#include "pointd/file_io.hpp"

#include "pointd/errors.hpp"
#include "tp/escaped_bytes.hpp"
#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"
#include "tp/write_all.hpp"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace pointd {
namespace {

// Copies errno first, since building the message could change it. Call it straight after the
// failed system call.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    const int error = errno;
    throw PointdError(concat(what, " ", tp::escaped(path), ": ", errno_text(error)), error);
}

void write_all(int fd, const std::string& text, const std::string& path) {
    if (!tp::write_all(fd, text)) {
        fail("cannot write", path);
    }
}

// What a file that is not a regular file is, for the message that refuses it.
const char* kind_of(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a directory";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

} // namespace

std::string read_text_file(const std::string& path, std::size_t max_size) {
    // Opening without waiting: a FIFO without a writer would hold the open
    // for ever. Anything but a regular file is refused before it is read.
    tp::UniqueFd fd(tp::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    if (!fd) {
        fail("cannot open", path);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        fail("cannot read", path);
    }
    // The type comes from the open descriptor, so the file that is checked is the file that is
    // read.
    if (!S_ISREG(st.st_mode)) {
        throw PointdError(concat("cannot use ", tp::escaped(path), ": it is ", kind_of(st.st_mode),
                                 ", not a regular file"));
    }
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t n =
            tp::retry_eintr([&] { return ::read(fd.get(), chunk.data(), chunk.size()); });
        if (n < 0) {
            fail("cannot read", path);
        }
        if (n == 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
        // The limit counts bytes really read, not the size that fstat gave, so a file that grows
        // meanwhile is stopped too. With a limit of 65536, a file of 65536 bytes passes and one of
        // 65537 is refused; the text exceeds the limit by at most one chunk before the throw.
        if (text.size() > max_size) {
            throw PointdError(tp::escaped(path) + " is too large (more than " +
                              std::to_string(max_size) + " bytes)");
        }
    }
}

namespace {

// Staying in the target's directory keeps both names on one file system, which rename needs.
// Process 1234 writing pointd.cal uses pointd.cal.tmp.1234.
std::string temporary_beside(const std::string& path) {
    return path + ".tmp." + std::to_string(::getpid());
}

} // namespace

void check_writable(const std::string& path) {
    struct stat info {};
    // A failing stat is no error here: the target need not exist yet.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        throw PointdError(concat(tp::escaped(path), " cannot be written: it is a directory"),
                          EISDIR);
    }
    // The very file the write would make first, made and removed again.
    const std::string temporary = temporary_beside(path);
    const tp::UniqueFd fd(tp::retry_eintr(
        [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }));
    if (!fd) {
        const int error = errno;
        const auto slash = path.rfind('/');
        // Keeps the slash, so "/a.cal" gives "/" and not an empty name; "a.cal" has no slash and
        // gives ".".
        const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        throw PointdError(concat(tp::escaped(path), " cannot be written: ", errno_text(error),
                                 error == ENOENT
                                     ? " (does the directory " + tp::escaped(directory) +
                                           " exist? make it, or give -c FILE)"
                                     : std::string()),
                          error);
    }
    ::unlink(temporary.c_str());
}

void write_file_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = temporary_beside(path);
    // O_EXCL refuses a name that already exists. This open stands before the try block, so when it
    // fails, the file that was in the way is not unlinked.
    tp::UniqueFd fd(tp::retry_eintr(
        [&] { return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }));
    if (!fd) {
        fail("cannot create", temporary);
    }
    try {
        write_all(fd.get(), text, temporary);
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // target's name on a file without its contents.
        if (::fsync(fd.get()) != 0) {
            fail("cannot flush", temporary);
        }
        // Closed by hand because close can still report a write error. Releasing the descriptor
        // first keeps the destructor from closing it a second time.
        if (::close(fd.release()) != 0) {
            fail("cannot close", temporary);
        }
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            fail("cannot replace", path);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        // The exception already carries its error number, so the unlink cannot disturb it.
        throw;
    }
}

} // namespace pointd
