#include "posix_file_system.hpp"

#include "names.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace drvsetup {

namespace {

template <typename Call> auto retry(Call call) {
    for (;;) {
        const auto result = call();
        if (!(result == -1 && errno == EINTR)) {
            return result;
        }
    }
}

IoResult io_result(ssize_t moved) {
    if (moved < 0) {
        return IoResult{0, errno};
    }
    return IoResult{static_cast<std::size_t>(moved), 0};
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of `root` that match `name` without regard to case; empty with
// errno set when the root cannot be listed.
std::optional<std::vector<std::string>> matching_names(const std::string& root,
                                                       std::string_view name) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> matches;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        if (same_name(entry->d_name, name)) {
            matches.emplace_back(entry->d_name);
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    return matches;
}

bool is_write_refusal(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

Attributes attributes_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Attributes::not_found;
        }
        return errno == EACCES ? Attributes::access_refused : Attributes::failed;
    }
    if (S_ISDIR(st.st_mode)) {
        return Attributes::directory;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return Attributes::read_only;
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return is_write_refusal(errno) ? Attributes::read_only : Attributes::failed;
    }
    return Attributes::normal;
}

// Makes a rename or a new entry in `root` last across a crash. The change has
// taken effect already, so a failure here changes nothing about the outcome.
void sync_directory(const std::string& root) {
    const int fd = retry([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd >= 0) {
        retry([&] { return ::fsync(fd); });
        ::close(fd);
    }
}

} // namespace

std::string root_path(const std::string& root, std::string_view name) {
    std::string path = root;
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

File PosixFileSystem::open_read(const std::string& path) {
    // Opening without waiting keeps a FIFO without writer from hanging the
    // open; reads wait as usual afterwards.
    const int fd =
        retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) {
        return {};
    }
    File file(*this, fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        return {};
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return {};
    }
    return file;
}

std::optional<std::uint64_t> PosixFileSystem::regular_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

IoResult PosixFileSystem::read(int fd, std::span<char> into) {
    return io_result(retry([&] { return ::read(fd, into.data(), into.size()); }));
}

IoResult PosixFileSystem::read_at(int fd, std::span<char> into, std::uint64_t offset) {
    return io_result(
        retry([&] { return ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset)); }));
}

IoResult PosixFileSystem::write_at(int fd, std::string_view bytes, std::uint64_t offset) {
    return io_result(retry(
        [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); }));
}

bool PosixFileSystem::truncate(int fd, std::uint64_t size) {
    return retry([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

bool PosixFileSystem::sync(int fd) {
    // EINVAL: a file that has nothing to flush.
    return retry([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
}

bool PosixFileSystem::close(int fd) {
    // After EINTR the descriptor is gone on Linux; retrying could close another.
    return ::close(fd) == 0 || errno == EINTR;
}

RootEntry PosixFileSystem::lookup(const std::string& root, std::string_view name) {
    RootEntry entry{Attributes::failed, std::string(name)};
    if (!is_directory(root)) {
        return entry;
    }
    const auto matches = matching_names(root, name);
    if (!matches) {
        entry.attributes = errno == EACCES ? Attributes::access_refused : Attributes::failed;
        return entry;
    }
    if (auto spelled = choose_spelling(*matches, name)) {
        entry.name = std::move(*spelled);
    }
    entry.attributes = attributes_of(root_path(root, entry.name));
    return entry;
}

File PosixFileSystem::open_in_root(const std::string& root, const std::string& name,
                                   Create create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (create == Create::new_only) {
        flags |= O_CREAT | O_EXCL;
    }
    const std::string path = root_path(root, name);
    const int fd = retry([&] { return ::open(path.c_str(), flags, 0666); });
    return fd < 0 ? File{} : File(*this, fd);
}

NewFile PosixFileSystem::create_beside(const std::string& root, const std::string& target) {
    constexpr int attempts = 100;
    const std::string stem = ".drvsetup-" + std::to_string(::getpid()) + "-";
    for (int n = 0; n < attempts; ++n) {
        std::string name = stem + std::to_string(n) + ".tmp";
        const std::string path = root_path(root, name);
        const int fd = retry([&] {
            return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        });
        if (fd >= 0) {
            NewFile made{File(*this, fd), std::move(name)};
            struct stat st {};
            if (::stat(root_path(root, target).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                // The copy keeps the permissions of the file it replaces; a drive
                // without permissions (FAT) refuses, which changes nothing.
                static_cast<void>(::fchmod(fd, st.st_mode & 0777));
            }
            return made;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

bool PosixFileSystem::replace(const std::string& root, const std::string& from,
                              const std::string& to) {
    const std::string source = root_path(root, from);
    const std::string target = root_path(root, to);
    if (retry([&] { return ::rename(source.c_str(), target.c_str()); }) != 0) {
        return false;
    }
    sync_directory(root);
    return true;
}

bool PosixFileSystem::remove(const std::string& root, const std::string& name) {
    const std::string path = root_path(root, name);
    return retry([&] { return ::unlink(path.c_str()); }) == 0;
}

std::optional<std::uint64_t> PosixFileSystem::free_bytes(const std::string& root) {
    struct statvfs vfs {};
    if (!is_directory(root) || retry([&] { return ::statvfs(root.c_str(), &vfs); }) != 0) {
        return std::nullopt;
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail),
                               static_cast<std::uint64_t>(vfs.f_frsize), &bytes)) {
        return UINT64_MAX;
    }
    return bytes;
}

} // namespace drvsetup
