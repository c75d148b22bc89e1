#pragma once
// The installer's one way to files and drives. Every system call the
// installation makes goes through `FileSystem`; the POSIX realisation is in
// posix_file_system.hpp, and tests derive from it to make single calls fail
// or fall short.
//
// Two kinds of names appear here. Paths from the command line (the message
// file, the driver file) are paths of this machine, used as they stand. A
// drive root is opened once (`open_root`) and every later call takes that
// open directory, so that whatever is renamed or linked in place of the
// root's path meanwhile, every step happens in the directory first opened.
// Names in a root are looked up without regard to case (`lookup`), and every
// later call takes the root and the name as spelled there.
//
// Calls report failure rather than throwing: an `IoResult` carries the errno
// of a failed read or write (a short count is no failure by itself), a
// `File` that is not open means the open failed, and `bool` results are
// false on failure. A call interrupted by a signal is retried, never failed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace drvsetup {

struct IoResult {
    std::size_t count = 0;
    int error = 0;
};

// What asking for the attributes of a name in a drive root tells.
enum class Attributes {
    not_found,      // no such file
    normal,         // a file that may be written
    read_only,      // a file without write permission, or on a read-only drive
    directory,      // a directory of that name
    access_refused, // the root may not be searched or listed
    failed,         // the drive does not exist, or the query failed otherwise
};

// What the entry itself is, without following a symbolic link.
enum class EntryKind {
    none,          // no such entry, or it could not be looked at
    regular,       // a regular file
    directory,     // a directory
    symbolic_link, // a symbolic link, whatever it points to
    special,       // a FIFO, a device or a socket
};

// Which file a name or a descriptor leads to, and how many names it has.
struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;
};

// Whether two statuses are of one file, whatever its names.
inline bool same_file(const FileStatus& a, const FileStatus& b) {
    return a.device == b.device && a.inode == b.inode;
}

struct RootEntry {
    // As the read-only test sees it, through a symbolic link.
    Attributes attributes = Attributes::failed;
    EntryKind kind = EntryKind::none;
    // The name as spelled in the root when found, else the name asked for.
    std::string name;
};

// What asking for room in a file gave.
enum class Room {
    reserved,    // the bytes can be written without the drive running out
    no_room,     // the drive (or the user's quota) has no room for them
    unsupported, // the file system cannot tell beforehand
};

class FileSystem;

// An open file; closes itself, ignoring failure, unless closed before.
class File {
  public:
    File() = default;
    File(FileSystem& fs, int fd) : m_fs(&fs), m_fd(fd) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    bool is_open() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // False when closing failed: what was written may not be on the drive.
    bool close();

  private:
    FileSystem* m_fs = nullptr;
    int m_fd = -1;
};

// A new file made in a drive root, with the name it got there.
struct NewFile {
    File file;
    std::string name;
};

enum class Create { existing_only, new_only };

// A drive root opened as a directory; not open with `error` the errno when it
// could not be opened (ENOENT or ENOTDIR for a drive that does not exist).
struct RootDir {
    File dir;
    int error = 0;
};

// What asking for the exclusive hold of a drive root gave.
enum class Hold {
    held,        // this installer alone changes the root until the root is closed
    timed_out,   // another installer held it for the whole wait
    unsupported, // the file system has no locks: nobody can hold it
    failed,      // the lock could not be asked for
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens a file of this machine for reading; a directory does not open.
    virtual File open_read(const std::string& path) = 0;
    // The length of a regular file; empty for anything else or on failure.
    virtual std::optional<std::uint64_t> regular_size(int fd) = 0;
    virtual IoResult read(int fd, std::span<char> into) = 0;
    virtual IoResult read_at(int fd, std::span<char> into, std::uint64_t offset) = 0;
    // One write call; it may move fewer bytes than given.
    virtual IoResult write_at(int fd, std::string_view bytes, std::uint64_t offset) = 0;
    // One write call at the end of the file as it is at that moment, however
    // it grew since it was looked at; `at` is set to where the bytes went.
    virtual IoResult append(int fd, std::string_view bytes, std::uint64_t& at) = 0;
    // Takes room on the drive for `length` bytes from `offset` on, without
    // changing the file's length or any byte of it. Cutting the file to its
    // length gives the room back.
    virtual Room reserve(int fd, std::uint64_t offset, std::uint64_t length) = 0;
    virtual bool truncate(int fd, std::uint64_t size) = 0;
    // Flushes a file's data to the drive.
    virtual bool sync(int fd) = 0;
    virtual bool close(int fd) = 0;

    // Opens the drive root `path`, once: every call below takes the
    // descriptor it gives. A path that is empty or no directory is a drive
    // that does not exist.
    virtual RootDir open_root(const std::string& path) = 0;
    // Makes this installer the only one that changes `root` while it is open
    // (an exclusive lock on the root directory, given up when it is closed or
    // the process ends). While another installer holds it, `on_busy` is
    // called once and the hold is asked for again until `patience` has passed.
    virtual Hold hold_root(int root, std::chrono::milliseconds patience,
                           const std::function<void()>& on_busy) = 0;
    // Removes from `root` the temporary files of installers that are no
    // longer running (ended by a signal half way).
    virtual void remove_leftovers(int root) = 0;

    // The attributes of `name` in `root`, found without regard to case.
    virtual RootEntry lookup(int root, std::string_view name) = 0;
    // Which file `name` in `root` is, without following a symbolic link;
    // empty when there is none or it cannot be looked at.
    virtual std::optional<FileStatus> status_in_root(int root, const std::string& name) = 0;
    // Which file an open descriptor is.
    virtual std::optional<FileStatus> status(int fd) = 0;
    // Opens `name` in `root` for reading and writing, never through a
    // symbolic link; `new_only` creates it and fails when it already exists.
    virtual File open_in_root(int root, const std::string& name, Create create) = 0;
    // Creates a new file under a name of its own in `root`, to be renamed to
    // `target` later; it gets `target`'s permissions when `target` exists.
    virtual NewFile create_beside(int root, const std::string& target) = 0;
    // Renames `from` to `to` in `root`, replacing `to` in one step.
    virtual bool replace(int root, const std::string& from, const std::string& to) = 0;
    // Puts `from` in `root` in place as `to` in one step, only when there is
    // no `to` yet.
    virtual bool place_new(int root, const std::string& from, const std::string& to) = 0;
    // A second name of its own in `root` for the file `name` (a hard link),
    // so that it outlives being replaced; empty when the drive has no such
    // links or none can be made.
    virtual std::string keep_aside(int root, const std::string& name) = 0;
    virtual bool remove(int root, const std::string& name) = 0;
    // Free bytes on the drive of `root` as an unprivileged user may use them;
    // empty when the query fails.
    virtual std::optional<std::uint64_t> free_bytes(int root) = 0;
};

// Writes all of `bytes` from `offset` on, call after call; false on the first
// failure or a call that moves nothing.
bool write_all_at(FileSystem& fs, int fd, std::string_view bytes, std::uint64_t offset);

// Reads until `into` is full or the file ends; the bytes read. A failed read
// ends it too.
std::size_t read_full(FileSystem& fs, int fd, std::span<char> into);

} // namespace drvsetup
