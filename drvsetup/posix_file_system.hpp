#pragma once
// The file system of this machine behind `FileSystem`.
//
// A drive root is a directory of this machine; a root that is empty, missing
// or no directory is a drive that does not exist. Names in a root are found
// by listing it and comparing without regard to ASCII case; when several
// entries match, the exact spelling wins, else the first in byte order.
//
// "Read-only" means what it meant on the installer's home machine even when
// running as root: a file without any write permission bit, or one that the
// effective user may not write (EACCES, EPERM, EROFS, ETXTBSY).
//
// Every call retries EINTR. Files are opened close-on-exec and without
// becoming a controlling terminal; opens do not wait on FIFOs.

#include "file_system.hpp"

namespace drvsetup {

class PosixFileSystem : public FileSystem {
  public:
    File open_read(const std::string& path) override;
    std::optional<std::uint64_t> regular_size(int fd) override;
    IoResult read(int fd, std::span<char> into) override;
    IoResult read_at(int fd, std::span<char> into, std::uint64_t offset) override;
    IoResult write_at(int fd, std::string_view bytes, std::uint64_t offset) override;
    bool truncate(int fd, std::uint64_t size) override;
    bool sync(int fd) override;
    bool close(int fd) override;

    RootEntry lookup(const std::string& root, std::string_view name) override;
    File open_in_root(const std::string& root, const std::string& name, Create create) override;
    NewFile create_beside(const std::string& root, const std::string& target) override;
    bool replace(const std::string& root, const std::string& from, const std::string& to) override;
    bool remove(const std::string& root, const std::string& name) override;
    std::optional<std::uint64_t> free_bytes(const std::string& root) override;
};

// `root` and `name` joined by one "/".
std::string root_path(const std::string& root, std::string_view name);

} // namespace drvsetup
