#include "drvsetup/posix_file_system.hpp"

#include "drvsetup/names.hpp"
#include "tp/retry_eintr.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace drvsetup {

namespace {

// Must get the result straight from the system call, because errno is read here and another call
// in between could change it. A count of 0 with error 0 is a success; for `read` it means the end
// of the file.
IoResult io_result(ssize_t moved) {
    if (moved < 0) {
        return IoResult{0, errno};
    }
    return IoResult{static_cast<std::size_t>(moved), 0};
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of `root` for which `wanted` is true; empty with errno set when
// the root cannot be listed. The listing reads a descriptor of its own, so
// that the root's stays where it is.
template <typename Wanted>
std::optional<std::vector<std::string>> names_in(int root, Wanted wanted) {
    const int listing =
        tp::retry_eintr([&] { return ::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (listing < 0) {
        return std::nullopt;
    }
    const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
    if (!dir) {
        const int error = errno;
        ::close(listing);
        errno = error;
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            break;
        }
        if (wanted(std::string_view(entry->d_name))) {
            names.emplace_back(entry->d_name);
        }
    }
    if (errno != 0) {
        return std::nullopt;
    }
    return names;
}

// ".drvsetup-PID-N.tmp": the temporary files of the process PID.
const std::string temporary_prefix = ".drvsetup-";
const std::string temporary_suffix = ".tmp";

std::string temporary_name(pid_t pid, int n) {
    return temporary_prefix + std::to_string(pid) + "-" + std::to_string(n) + temporary_suffix;
}

// The process that made a temporary file of that name; empty for any other name.
std::optional<pid_t> temporary_owner(std::string_view name) {
    if (!name.starts_with(temporary_prefix) || !name.ends_with(temporary_suffix)) {
        return std::nullopt;
    }
    // For ".drvsetup-412-3.tmp" this leaves "412-3", and the result is 412. Prefix and suffix
    // cannot overlap, since the prefix ends in a dash and the suffix holds none, so both removals
    // stay within the name.
    name.remove_prefix(temporary_prefix.size());
    name.remove_suffix(temporary_suffix.size());
    const auto dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) {
        return std::nullopt;
    }
    const auto digits = [](std::string_view text) {
        return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const std::string_view pid = name.substr(0, dash);
    // Nine digits make at most 999999999, which fits a 32-bit `pid_t`, so neither `stol` nor the
    // cast can overflow. Checking for digits alone also means that `stol` meets nothing it would
    // throw on.
    if (!digits(pid) || !digits(name.substr(dash + 1)) || pid.size() > 9) {
        return std::nullopt;
    }
    return static_cast<pid_t>(std::stol(std::string(pid)));
}

EntryKind kind_of(int root, const std::string& name) {
    struct stat st {};
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::none;
    }
    if (S_ISREG(st.st_mode)) {
        return EntryKind::regular;
    }
    if (S_ISDIR(st.st_mode)) {
        return EntryKind::directory;
    }
    return S_ISLNK(st.st_mode) ? EntryKind::symbolic_link : EntryKind::special;
}

// These errors mean that the file may not be written, which `attributes_of` reports as read-only;
// other errors count as failures of the check itself.
bool is_write_refusal(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

Attributes attributes_of(int root, const std::string& name) {
    struct stat st {};
    if (::fstatat(root, name.c_str(), &st, 0) != 0) {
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
    if (::faccessat(root, name.c_str(), W_OK, AT_EACCESS) != 0) {
        return is_write_refusal(errno) ? Attributes::read_only : Attributes::failed;
    }
    return Attributes::normal;
}

// Makes a rename or a new entry in `root` last across a crash. The change has
// taken effect already, so a failure here changes nothing about the outcome.
void sync_directory(int root) {
    tp::retry_eintr([&] { return ::fsync(root); });
}

FileStatus status_of(const struct stat& st) {
    return FileStatus{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      static_cast<std::uint64_t>(st.st_nlink)};
}

bool is_lockless(int error) {
    return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

} // namespace

File PosixFileSystem::open_read(const std::string& path) {
    // Opening without waiting keeps a FIFO without writer from hanging the
    // open; reads wait as usual afterwards.
    const int fd = tp::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd < 0) {
        return {};
    }
    // The descriptor goes into a `File` before the checks, so the early returns below have no
    // close of their own.
    File file(*this, fd);
    struct stat st {};
    // Opening a directory for reading succeeds on Linux and only the reads fail, so directories
    // are turned down here and count as files that cannot be opened.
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
    // Pipes and devices have no meaningful `st_size`, so only a regular file gets a size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

IoResult PosixFileSystem::read(int fd, std::span<char> into) {
    return io_result(tp::retry_eintr([&] { return ::read(fd, into.data(), into.size()); }));
}

IoResult PosixFileSystem::read_at(int fd, std::span<char> into, std::uint64_t offset) {
    // `pread` leaves the descriptor's own offset alone, so calls at different offsets do not
    // disturb each other or a plain `read`.
    return io_result(tp::retry_eintr(
        [&] { return ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset)); }));
}

// May write fewer bytes than given; the returned count tells how far it got.
IoResult PosixFileSystem::write_at(int fd, std::string_view bytes, std::uint64_t offset) {
    return io_result(tp::retry_eintr(
        [&] { return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)); }));
}

IoResult PosixFileSystem::append(int fd, std::string_view bytes, std::uint64_t& at) {
    // With O_APPEND the kernel picks the end of the file at the moment of each write, even when
    // another process has lengthened the file since it was opened.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ((flags & O_APPEND) == 0 && ::fcntl(fd, F_SETFL, flags | O_APPEND) != 0)) {
        return IoResult{0, errno};
    }
    const IoResult put =
        io_result(tp::retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); }));
    if (put.error == 0) {
        // O_APPEND leaves the offset just behind the bytes written.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        // When 20 bytes were written and the offset is now 120, `at` becomes 100, the place where
        // the new bytes start. If the write fails, `at` is left untouched.
        at = end >= static_cast<off_t>(put.count) ? static_cast<std::uint64_t>(end) - put.count : 0;
    }
    return put;
}

Room PosixFileSystem::reserve(int fd, std::uint64_t offset, std::uint64_t length) {
    // `fallocate` refuses a length of 0 with EINVAL, which would otherwise come out as
    // `unsupported`.
    if (length == 0) {
        return Room::reserved;
    }
    if (tp::retry_eintr([&] {
            // KEEP_SIZE sets blocks aside without changing the file's size, so space reserved past
            // the end does not show as content.
            return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                               static_cast<off_t>(length));
        }) == 0) {
        return Room::reserved;
    }
    // Only a full drive or an exhausted quota counts as `no_room`; any other error says nothing
    // about space.
    return (errno == ENOSPC || errno == EDQUOT) ? Room::no_room : Room::unsupported;
}

bool PosixFileSystem::truncate(int fd, std::uint64_t size) {
    return tp::retry_eintr([&] { return ::ftruncate(fd, static_cast<off_t>(size)); }) == 0;
}

bool PosixFileSystem::sync(int fd) {
    // EINVAL: a file that has nothing to flush.
    return tp::retry_eintr([&] { return ::fsync(fd); }) == 0 || errno == EINVAL;
}

bool PosixFileSystem::close(int fd) {
    // After EINTR the descriptor is gone on Linux; retrying could close another.
    return ::close(fd) == 0 || errno == EINTR;
}

RootDir PosixFileSystem::open_root(const std::string& path) {
    if (path.empty()) {
        return RootDir{{}, ENOENT};
    }
    // Read access, not only search: the lock is taken on this descriptor,
    // and flock() takes none that was opened for nothing but a path.
    const int fd = tp::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) {
        return RootDir{{}, errno};
    }
    return RootDir{File(*this, fd), 0};
}

Hold PosixFileSystem::hold_root(int root, std::chrono::milliseconds patience,
                                const std::function<void()>& on_busy) {
    using Clock = std::chrono::steady_clock;
    constexpr auto between_tries = std::chrono::milliseconds(20);
    const auto give_up = Clock::now() + patience;
    bool told = false;
    for (;;) {
        if (tp::retry_eintr([&] { return ::flock(root, LOCK_EX | LOCK_NB); }) == 0) {
            return Hold::held;
        }
        if (errno != EWOULDBLOCK) {
            return is_lockless(errno) ? Hold::unsupported : Hold::failed;
        }
        if (!told) {
            told = true;
            on_busy();
        }
        const auto now = Clock::now();
        if (now >= give_up) {
            return Hold::timed_out;
        }
        const auto pause = std::min<Clock::duration>(between_tries, give_up - now);
        timespec delay{};
        delay.tv_sec =
            static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(pause).count());
        delay.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(pause % std::chrono::seconds(1))
                .count());
        ::nanosleep(&delay, nullptr);
    }
}

void PosixFileSystem::remove_leftovers(int root) {
    const auto leftovers = names_in(root, [](std::string_view name) {
        const auto owner = temporary_owner(name);
        // ESRCH: no such process. A process of another user (EPERM) still runs.
        return owner && *owner != ::getpid() && ::kill(*owner, 0) != 0 && errno == ESRCH;
    });
    for (const std::string& name : leftovers.value_or(std::vector<std::string>{})) {
        remove(root, name);
    }
}

RootEntry PosixFileSystem::lookup(int root, std::string_view name) {
    RootEntry entry{Attributes::failed, EntryKind::none, std::string(name)};
    if (root < 0) {
        return entry;
    }
    const auto matches =
        names_in(root, [&](std::string_view listed) { return same_name(listed, name); });
    if (!matches) {
        entry.attributes = errno == EACCES ? Attributes::access_refused : Attributes::failed;
        return entry;
    }
    if (auto spelled = choose_spelling(*matches, name)) {
        entry.name = std::move(*spelled);
    }
    entry.attributes = attributes_of(root, entry.name);
    entry.kind = kind_of(root, entry.name);
    return entry;
}

std::optional<FileStatus> PosixFileSystem::status_in_root(int root, const std::string& name) {
    struct stat st {};
    if (::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return status_of(st);
}

std::optional<FileStatus> PosixFileSystem::status(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    return status_of(st);
}

File PosixFileSystem::open_in_root(int root, const std::string& name, Create create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    if (create == Create::new_only) {
        flags |= O_CREAT | O_EXCL;
    }
    const int fd = tp::retry_eintr([&] { return ::openat(root, name.c_str(), flags, 0666); });
    return fd < 0 ? File{} : File(*this, fd);
}

NewFile PosixFileSystem::create_beside(int root, const std::string& target) {
    constexpr int attempts = 100;
    for (int n = 0; n < attempts; ++n) {
        std::string name = temporary_name(::getpid(), n);
        const int fd = tp::retry_eintr([&] {
            return ::openat(root, name.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        });
        if (fd >= 0) {
            NewFile made{File(*this, fd), std::move(name)};
            struct stat st {};
            if (::fstatat(root, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode)) {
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

bool PosixFileSystem::replace(int root, const std::string& from, const std::string& to) {
    if (tp::retry_eintr([&] { return ::renameat(root, from.c_str(), root, to.c_str()); }) != 0) {
        return false;
    }
    sync_directory(root);
    return true;
}

bool PosixFileSystem::place_new(int root, const std::string& from, const std::string& to) {
    if (tp::retry_eintr([&] {
            return ::renameat2(root, from.c_str(), root, to.c_str(), RENAME_NOREPLACE);
        }) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
        // A file system that cannot rename without replacing: a second name
        // is made only where none is, then the first is dropped. Without
        // links either (FAT), a plain rename once no such name stands there;
        // the root is this installer's alone meanwhile.
        if (tp::retry_eintr([&] { return ::linkat(root, from.c_str(), root, to.c_str(), 0); }) ==
            0) {
            ::unlinkat(root, from.c_str(), 0);
        } else if (errno == EEXIST || kind_of(root, to) != EntryKind::none ||
                   tp::retry_eintr(
                       [&] { return ::renameat(root, from.c_str(), root, to.c_str()); }) != 0) {
            return false;
        }
    }
    sync_directory(root);
    return true;
}

std::string PosixFileSystem::keep_aside(int root, const std::string& name) {
    constexpr int attempts = 100;
    for (int n = 0; n < attempts; ++n) {
        std::string aside = temporary_name(::getpid(), n);
        if (tp::retry_eintr([&] { return ::linkat(root, name.c_str(), root, aside.c_str(), 0); }) ==
            0) {
            return aside;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

bool PosixFileSystem::remove(int root, const std::string& name) {
    return tp::retry_eintr([&] { return ::unlinkat(root, name.c_str(), 0); }) == 0;
}

std::optional<std::uint64_t> PosixFileSystem::free_bytes(int root) {
    struct statvfs vfs {};
    if (root < 0 || tp::retry_eintr([&] { return ::fstatvfs(root, &vfs); }) != 0) {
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
