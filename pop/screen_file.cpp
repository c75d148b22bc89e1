/*
 * Looks a screen up directory by directory and reads the first hit in one bounded pass.
 * load_screen_file builds each candidate path and hands it to read_screen_file, whose status
 * steers the search: absent moves on, loaded or unreadable ends it. errno carries the cause of a
 * failure from the system calls to where the problem text is filled in, so nothing that could
 * change it may come between.
 */
#include "pop/screen_file.hpp"

#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pop {
namespace {

enum class ReadResult { ok, failed };

tp::UniqueFd open_for_reading(const std::string& path) {
    return tp::UniqueFd(tp::retry_eintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
}

// Loops because one read may return fewer bytes than asked; 0 means end of file. The buffer starts
// at the limit and shrinks to what arrived, and a failure discards the part already read.
ReadResult read_bounded(int fd, std::string& out) {
    out.resize(max_screen_file_bytes);
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t n =
            tp::retry_eintr([&] { return ::read(fd, out.data() + filled, out.size() - filled); });
        if (n < 0) {
            out.clear();
            return ReadResult::failed;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    return ReadResult::ok;
}

// Reads the open file into `file`, or says why it cannot be read.
void read_open_file(int fd, ScreenFile& file) {
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    // Set first so that both early returns keep it; only reaching the end turns it into loaded.
    file.status = ScreenFileStatus::unreadable;
    if (stated && !S_ISREG(st.st_mode)) {
        file.problem = "not a regular file";
        return;
    }
    if (!stated || read_bounded(fd, file.bytes) != ReadResult::ok) {
        file.problem = std::strerror(errno);
        return;
    }
    file.status = ScreenFileStatus::loaded;
    // With the limit of 65536 bytes, a 70000-byte file is marked cut and one of exactly 65536 is
    // not.
    file.cut = st.st_size > static_cast<off_t>(file.bytes.size());
}

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (!path.ends_with('/')) {
        path += '/';
    }
    path += name;
    path += ".scr";
    return path;
}

} // namespace

std::vector<std::string> screen_search_dirs(const char* pop_screens,
                                            std::string_view installed_dir) {
    std::vector<std::string> dirs;
    // An empty entry must stay out: join would make "/NAME.scr" of it.
    if (pop_screens != nullptr && *pop_screens != '\0') {
        dirs.emplace_back(pop_screens);
    }
    dirs.emplace_back("screens");
    if (!installed_dir.empty()) {
        dirs.emplace_back(installed_dir);
    }
    return dirs;
}

ScreenFile read_screen_file(std::string path) {
    ScreenFile file;
    file.path = std::move(path);
    const tp::UniqueFd fd = open_for_reading(file.path);
    if (fd.valid()) {
        read_open_file(fd.get(), file);
    } else if (errno != ENOENT && errno != ENOTDIR) {
        // Reached for errors such as EACCES; ENOENT and ENOTDIR keep the default absent, which
        // lets the search go on.
        file.status = ScreenFileStatus::unreadable;
        file.problem = std::strerror(errno);
    }
    return file;
}

ScreenFile load_screen_file(std::string_view name, const std::vector<std::string>& dirs) {
    for (const std::string& dir : dirs) {
        ScreenFile file = read_screen_file(join(dir, name));
        if (file.status != ScreenFileStatus::absent) {
            return file;
        }
    }
    // A fresh object, because an absent result from read_screen_file still carries the path it
    // tried.
    return ScreenFile{};
}

} // namespace pop
