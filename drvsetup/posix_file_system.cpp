/*
 * Carries out the installer's drive operations with Linux system calls, on files named by a root
 * directory and an entry in it. `lookup` finds the real spelling of a name, which the other calls
 * then take literally. New content can be written to a temporary from `create_beside` and given
 * its final name by `replace` or `place_new`, which flush the directory afterwards; `keep_aside`
 * gives an existing file a temporary second name. The last fallback in `place_new` counts on the
 * lock from `lock_root`. Failures come back as values, such as an empty `File`, an empty string or
 * false.
 */
#include "posix_file_system.hpp"

#include "names.hpp"
#include "tp/retry_eintr.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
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

bool is_directory(const std::string& path) {
    struct stat st {};
    // `stat` follows links, so a root may itself be a symbolic link to a directory.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of `root` for which `wanted` is true; empty with errno set when
// the root cannot be listed.
template <typename Wanted>
std::optional<std::vector<std::string>> names_in(const std::string& root, Wanted wanted) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(root.c_str()));
    if (!dir) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (;;) {
        // `readdir` returns null both at the end and on failure, and only errno tells them apart.
        // It is cleared on every round because `wanted` may leave it set, as the `kill` probe in
        // `remove_leftovers` does.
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

EntryKind kind_of(const std::string& path) {
    struct stat st {};
    // `lstat` describes a link itself, not what it points to. Without it `symbolic_link` could
    // never be the answer.
    if (::lstat(path.c_str(), &st) != 0) {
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
    // The mode bits come before `faccessat` because root passes that check even for a file of mode
    // 0444, which has to count as read-only here.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        return Attributes::read_only;
    }
    // AT_EACCESS asks for the effective user, the one that a later open is judged by; plain
    // `access` would use the real user.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
        return is_write_refusal(errno) ? Attributes::read_only : Attributes::failed;
    }
    return Attributes::normal;
}

// Makes a rename or a new entry in `root` last across a crash. The change has
// taken effect already, so a failure here changes nothing about the outcome.
void sync_directory(const std::string& root) {
    const int fd =
        tp::retry_eintr([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd >= 0) {
        tp::retry_eintr([&] { return ::fsync(fd); });
        ::close(fd);
    }
}

} // namespace

std::string root_path(const std::string& root, std::string_view name) {
    std::string path = root;
    // Both "/mnt/c" and "/mnt/c/" give "/mnt/c/name". An empty root would give "/name", a path in
    // the machine's own root; `lookup` turns an empty root down before it joins anything.
    if (path.empty() || path.back() != '/') {
        path.push_back('/');
    }
    path.append(name);
    return path;
}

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

File PosixFileSystem::lock_root(const std::string& root) {
    if (root.empty()) {
        return {};
    }
    const int fd =
        tp::retry_eintr([&] { return ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return {};
    }
    File lock(*this, fd);
    // Waits until any other holder lets go. The lock belongs to the open descriptor, so it lasts
    // only while the returned `File` is kept open.
    if (tp::retry_eintr([&] { return ::flock(fd, LOCK_EX); }) != 0) {
        return {};
    }
    return lock;
}

void PosixFileSystem::remove_leftovers(const std::string& root) {
    // Signal 0 sends nothing and only asks whether the process exists. Files of this process are
    // skipped, as they may still be in use.
    const auto leftovers = names_in(root, [](std::string_view name) {
        const auto owner = temporary_owner(name);
        // ESRCH: no such process. A process of another user (EPERM) still runs.
        return owner && *owner != ::getpid() && ::kill(*owner, 0) != 0 && errno == ESRCH;
    });
    for (const std::string& name : leftovers.value_or(std::vector<std::string>{})) {
        remove(root, name);
    }
}

RootEntry PosixFileSystem::lookup(const std::string& root, std::string_view name) {
    RootEntry entry{Attributes::failed, EntryKind::none, std::string(name)};
    if (!is_directory(root)) {
        return entry;
    }
    const auto matches =
        names_in(root, [&](std::string_view listed) { return same_name(listed, name); });
    if (!matches) {
        entry.attributes = errno == EACCES ? Attributes::access_refused : Attributes::failed;
        return entry;
    }
    // When nothing matches, the entry keeps the spelling asked for, and `attributes_of` then
    // reports that name as `not_found`.
    if (auto spelled = choose_spelling(*matches, name)) {
        entry.name = std::move(*spelled);
    }
    // The attributes follow a symbolic link but the kind does not: a link whose target is missing
    // comes out as `not_found` with kind `symbolic_link`, so callers need both to tell whether the
    // name is taken.
    entry.attributes = attributes_of(root_path(root, entry.name));
    entry.kind = kind_of(root_path(root, entry.name));
    return entry;
}

File PosixFileSystem::open_in_root(const std::string& root, const std::string& name,
                                   Create create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    if (create == Create::new_only) {
        // O_EXCL makes the open fail when the name exists in any form, even as a dangling link, so
        // `new_only` never opens an existing file.
        flags |= O_CREAT | O_EXCL;
    }
    const std::string path = root_path(root, name);
    const int fd = tp::retry_eintr([&] { return ::open(path.c_str(), flags, 0666); });
    return fd < 0 ? File{} : File(*this, fd);
}

NewFile PosixFileSystem::create_beside(const std::string& root, const std::string& target) {
    constexpr int attempts = 100;
    for (int n = 0; n < attempts; ++n) {
        std::string name = temporary_name(::getpid(), n);
        const std::string path = root_path(root, name);
        const int fd = tp::retry_eintr([&] {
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
        // A taken name only moves on to the next number, as when this process already holds N = 0
        // from `keep_aside`. Any other error would hit each further name as well, so the loop
        // stops.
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
    // `rename` swaps the name in one step: other processes see either the old file or the new one,
    // never a missing or half-written one.
    if (tp::retry_eintr([&] { return ::rename(source.c_str(), target.c_str()); }) != 0) {
        return false;
    }
    sync_directory(root);
    return true;
}

bool PosixFileSystem::place_new(const std::string& root, const std::string& from,
                                const std::string& to) {
    const std::string source = root_path(root, from);
    const std::string target = root_path(root, to);
    if (tp::retry_eintr([&] {
            return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                               RENAME_NOREPLACE);
        }) != 0) {
        // EINVAL comes from a file system that does not know the flag, ENOSYS from a kernel
        // without the call. Any other error is final, above all EEXIST, which means the target is
        // taken.
        if (errno != EINVAL && errno != ENOSYS) {
            return false;
        }
        // A file system that cannot rename without replacing: a second name
        // is made only where none is, then the first is dropped. Without
        // links either (FAT), a plain rename once no such name stands there;
        // the root is this installer's alone meanwhile.
        if (tp::retry_eintr([&] { return ::link(source.c_str(), target.c_str()); }) == 0) {
            ::unlink(source.c_str());
        } else if (errno == EEXIST || kind_of(target) != EntryKind::none ||
                   tp::retry_eintr([&] { return ::rename(source.c_str(), target.c_str()); }) != 0) {
            return false;
        }
    }
    sync_directory(root);
    return true;
}

std::string PosixFileSystem::keep_aside(const std::string& root, const std::string& name) {
    constexpr int attempts = 100;
    const std::string path = root_path(root, name);
    for (int n = 0; n < attempts; ++n) {
        std::string aside = temporary_name(::getpid(), n);
        const std::string aside_path = root_path(root, aside);
        // A hard link copies nothing: both names lead to the same file, so its content survives
        // when `replace` later puts another file under `name`. Writing into the file in place
        // would change it under both names. On a file system without hard links the result is an
        // empty string.
        if (tp::retry_eintr([&] { return ::link(path.c_str(), aside_path.c_str()); }) == 0) {
            return aside;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    return {};
}

bool PosixFileSystem::remove(const std::string& root, const std::string& name) {
    const std::string path = root_path(root, name);
    return tp::retry_eintr([&] { return ::unlink(path.c_str()); }) == 0;
}

std::optional<std::uint64_t> PosixFileSystem::free_bytes(const std::string& root) {
    struct statvfs vfs {};
    if (!is_directory(root) ||
        tp::retry_eintr([&] { return ::statvfs(root.c_str(), &vfs); }) != 0) {
        return std::nullopt;
    }
    std::uint64_t bytes = 0;
    // 1000 free blocks of 4096 bytes give 4096000. A product beyond 64 bits becomes the largest
    // value, because a wrapped one could look like a nearly full drive.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(vfs.f_bavail),
                               static_cast<std::uint64_t>(vfs.f_frsize), &bytes)) {
        return UINT64_MAX;
    }
    return bytes;
}

} // namespace drvsetup
