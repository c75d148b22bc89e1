/*
 * Writes diagnostic lines to standard error, unless that is the same file as standard input or
 * output. The constructor settles this once, along with the line prefix. Each line then goes out
 * whole under a lock; a line that cannot be written is counted, and the count is reported ahead of
 * the next line that gets through.
 */
#include "touchpanel/channels/linux/diagnostics.hpp"

#include "tp/escaped_bytes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace tp {

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
    // One character device can be reached through several nodes with different inodes, so the
    // device number decides; other files are compared by file system and inode.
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
    // Both numbers must use up their whole text: "8:123x" is refused although 123 could be read
    // from it, and so is an empty part.
    return device_error == std::errc{} && inode_error == std::errc{} &&
           device_end == device_text.data() + device_text.size() &&
           inode_end == inode_text.data() + inode_text.size() && device == error_file.st_dev &&
           inode == error_file.st_ino;
}

} // namespace

LinuxDiagnostics::LinuxDiagnostics() {
    struct stat error_file {};
    // When standard error is not open, m_output stays empty; the writing methods check for that.
    if (::fstat(STDERR_FILENO, &error_file) != 0) {
        return;
    }
    m_output.emplace(STDERR_FILENO);
    // Ordinary diagnostics would otherwise land on the screen the terminal draws. m_output is set
    // all the same, because report_failure() writes even when they are off.
    m_enabled = !shares_standard_error(STDIN_FILENO, error_file) &&
                !shares_standard_error(STDOUT_FILENO, error_file);
    m_prefix = names_standard_error(std::getenv("JOURNAL_STREAM"), error_file)
                   ? LinePrefix::priority
                   : LinePrefix::none;
    m_socket = S_ISSOCK(error_file.st_mode);
}

std::string diagnostic_line(Priority priority, std::string_view text, LinePrefix prefix) {
    std::string line;
    // The fixed parts take 16 bytes at most: 3 for the priority, 12 for the name and 1 for the
    // newline. Escaping may still make the line grow.
    line.reserve(text.size() + 20);
    if (prefix == LinePrefix::priority) {
        line += '<';
        // Makes a single character, so the priority's value must lie between 0 and 9.
        line += static_cast<char>('0' + static_cast<int>(priority));
        line += '>';
    }
    line += "touchpanel: ";
    append_escaped(line, text);
    line += '\n';
    return line;
}

LinuxDiagnostics::~LinuxDiagnostics() {
    const std::lock_guard lock(m_mutex);
    if (m_enabled) {
        put_dropped_count();
    }
}

void LinuxDiagnostics::diagnostic(Priority priority, std::string_view text) {
    if (!m_enabled) {
        return;
    }
    put(diagnostic_line(priority, text, m_prefix));
}

void LinuxDiagnostics::report_failure(std::string_view text) {
    if (m_enabled) {
        // Called without the lock, since put() takes it.
        diagnostic(Priority::error, text);
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (m_output) {
        m_output->write(diagnostic_line(Priority::error, text, LinePrefix::none));
    }
}

void LinuxDiagnostics::put(const std::string& line) {
    // One write for the whole line under the lock, so that lines of two
    // threads never mix.
    const std::lock_guard lock(m_mutex);
    put_dropped_count();
    // While a count is still owed, the new line is not tried but added to it, so the gap is
    // reported where it occurred. With 2 lines owed and the notice failing again, the count
    // becomes 3.
    if (m_dropped > 0 || !m_output || !m_output->write(line)) {
        ++m_dropped;
    }
}

// The caller must hold m_mutex. The count is reset only after the notice was written, so a failed
// attempt loses nothing.
void LinuxDiagnostics::put_dropped_count() {
    if (m_dropped == 0 || !m_output) {
        return;
    }
    const std::string count = std::to_string(m_dropped) +
                              (m_dropped == 1 ? " diagnostic line" : " diagnostic lines") +
                              " dropped: standard error took no output";
    if (m_output->write(diagnostic_line(Priority::warning, count, m_prefix))) {
        m_dropped = 0;
    }
}

} // namespace tp
