#pragma once
// The file system of this machine behind `FileSystem`.
//
// A drive root is a directory of this machine; a root that is empty, missing
// or no directory is a drive that does not exist. The root's path is
// resolved once, when it is opened; every later call works relative to that
// descriptor (openat, fstatat, renameat2, linkat, unlinkat, fstatvfs), so a
// root replaced by a link meanwhile leads nowhere else. Names in a root are found
// by listing it and comparing without regard to ASCII case; when several
// entries match, the exact spelling wins, else the first in byte order.
//
// "Read-only" means what it meant on the installer's home machine even when
// running as root: a file without any write permission bit, or one that the
// effective user may not write (EACCES, EPERM, EROFS, ETXTBSY).
//
// Every call retries EINTR. Files are opened close-on-exec and without
// becoming a controlling terminal; opens do not wait on FIFOs, and a name in
// a root is never opened through a symbolic link.
//
// Temporary files in a root are named ".drvsetup-PID-N.tmp" after the
// process that made them; `remove_leftovers` removes those whose process no
// longer runs. The root is locked with flock() on the directory itself, so
// that nothing is added to the root for it; while another holds it, the lock
// is asked for again every 20 ms until the wait runs out.

#include "drvsetup/file_system.hpp"

namespace drvsetup {

class PosixFileSystem : public FileSystem {
  public:
    File open_read(const std::string& path) override;
    std::optional<std::uint64_t> regular_size(int fd) override;
    IoResult read(int fd, std::span<char> into) override;
    IoResult read_at(int fd, std::span<char> into, std::uint64_t offset) override;
    IoResult write_at(int fd, std::string_view bytes, std::uint64_t offset) override;
    IoResult append(int fd, std::string_view bytes, std::uint64_t& at) override;
    Room reserve(int fd, std::uint64_t offset, std::uint64_t length) override;
    bool truncate(int fd, std::uint64_t size) override;
    bool sync(int fd) override;
    bool close(int fd) override;

    RootDir open_root(const std::string& path) override;
    Hold hold_root(int root, std::chrono::milliseconds patience,
                   const std::function<void()>& on_busy) override;
    void remove_leftovers(int root) override;
    RootEntry lookup(int root, std::string_view name) override;
    std::optional<FileStatus> status_in_root(int root, const std::string& name) override;
    std::optional<FileStatus> status(int fd) override;
    File open_in_root(int root, const std::string& name, Create create) override;
    NewFile create_beside(int root, const std::string& target) override;
    bool replace(int root, const std::string& from, const std::string& to) override;
    bool place_new(int root, const std::string& from, const std::string& to) override;
    std::string keep_aside(int root, const std::string& name) override;
    bool remove(int root, const std::string& name) override;
    std::optional<std::uint64_t> free_bytes(int root) override;
};

} // namespace drvsetup
