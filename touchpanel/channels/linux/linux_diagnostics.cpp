/*
 * Writes diagnostic lines to standard error, or keeps silent. The constructor settles once whether
 * to write and whether to put a priority in front, by comparing what fstat tells about the
 * standard descriptors. Each later call only reads those results, builds a line of its own and
 * writes it, so calls share no state that changes.
 */
#include "linux_diagnostics.hpp"

#include "tp/escaped_bytes.hpp"
#include "tp/retry_eintr.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace tp {

namespace {

// Two device nodes can lead to the same terminal under different inodes, so character devices are
// compared by device number and everything else by file system and inode.
bool same_file(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) {
        return a.st_rdev == b.st_rdev;
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when descriptor `fd` is open on the same file as standard error.
bool shares_standard_error(int fd, const struct stat& error_file) {
    struct stat other {};
    return ::fstat(fd, &other) == 0 && same_file(other, error_file);
}

// JOURNAL_STREAM is "DEVICE:INODE" in decimal.
bool names_standard_error(const char* journal_stream, const struct stat& error_file) {
    if (journal_stream == nullptr) {
        return false;
    }
    const std::string_view text(journal_stream);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    const std::string_view device_text = text.substr(0, colon);
    const std::string_view inode_text = text.substr(colon + 1);
    const auto [device_end, device_error] =
        std::from_chars(device_text.data(), device_text.data() + device_text.size(), device);
    const auto [inode_end, inode_error] =
        std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
    // from_chars stops at the first character that is no digit, so each number must also end where
    // its part ends: "8:1234" gives device 8 and inode 1234, while "8:12x" and "8:" are refused.
    return device_error == std::errc{} && inode_error == std::errc{} &&
           device_end == device_text.data() + device_text.size() &&
           inode_end == inode_text.data() + inode_text.size() && device == error_file.st_dev &&
           inode == error_file.st_ino;
}

} // namespace

LinuxDiagnostics::LinuxDiagnostics() {
    struct stat error_file {};
    // Without a standard error to look at, m_enabled keeps its initial false and every later line
    // is dropped.
    if (::fstat(STDERR_FILENO, &error_file) != 0) {
        return;
    }
    m_enabled = !shares_standard_error(STDIN_FILENO, error_file) &&
                !shares_standard_error(STDOUT_FILENO, error_file);
    m_prefix = names_standard_error(std::getenv("JOURNAL_STREAM"), error_file)
                   ? LinePrefix::priority
                   : LinePrefix::none;
}

std::string diagnostic_line(Priority priority, std::string_view text, LinePrefix prefix) {
    std::string line;
    line.reserve(text.size() + 20);
    if (prefix == LinePrefix::priority) {
        line += '<';
        // Adds a single character, so the priority's value must lie between 0 and 9: 3 gives
        // "<3>".
        line += static_cast<char>('0' + static_cast<int>(priority));
        line += '>';
    }
    line += "touchpanel: ";
    append_escaped(line, text);
    line += '\n';
    return line;
}

void LinuxDiagnostics::diagnostic(Priority priority, std::string_view text) {
    if (!m_enabled) {
        return;
    }
    const std::string line = diagnostic_line(priority, text, m_prefix);
    // One write for the whole line, so that lines of two threads never mix;
    // what a full or broken standard error does not take is lost.
    retry_eintr([&] { return ::write(m_fd, line.data(), line.size()); });
}

} // namespace tp
