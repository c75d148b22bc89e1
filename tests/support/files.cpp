/*
 * Reads, writes, tests and removes files for the tests, and quotes text for a shell. The three
 * readers share one that reports a file it cannot open as nullopt; they differ in whether that
 * becomes an exception or an empty string. Writing throws on failure, while removing a tree gives
 * up silently after its last attempt.
 */
#include "tp_test/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tp::test {

std::optional<std::string> read_file_if_present(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_file(const std::string& path) {
    auto text = read_file_if_present(path);
    if (!text) {
        throw std::runtime_error("cannot read " + path);
    }
    // The move is needed: returning *text, a part of the optional, would copy the string.
    return std::move(*text);
}

std::string read_file_or_empty(const std::string& path) {
    // A missing file and an empty one look the same to the caller.
    return read_file_if_present(path).value_or(std::string());
}

void write_file(const std::string& path, std::string_view bytes, FileMode mode) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ignored;
        // A failure here is not lost: the open below then fails and throws.
        std::filesystem::create_directories(parent, ignored);
    }
    {
        // The inner block closes the file before the chmod; a program still open for writing
        // cannot be executed.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    if (mode == FileMode::executable && ::chmod(path.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + path + " executable");
    }
}

bool file_exists(const std::string& path) {
    // access() follows links, so a link to nothing counts as missing.
    return ::access(path.c_str(), F_OK) == 0;
}

void remove_tree(const std::string& path) {
    // Another guard may be removing a folder inside this one at the same
    // moment (a pane's guard and the run folder's, when a test is killed):
    // an entry that goes from under remove_all() ends it early, so it is
    // asked again until the tree is gone (bounded).
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::error_code ignored;
        ::chmod(path.c_str(), 0700);
        for (auto it = std::filesystem::recursive_directory_iterator(
                 path, std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            // chmod follows links, so a link is skipped to leave its target alone. The iterator
            // enters a directory only at the next increment, after its mode was opened up.
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                ::chmod(it->path().c_str(), 0700);
            }
        }
        std::filesystem::remove_all(path, ignored);
        // symlink_status looks at the path itself, so even a dangling link counts as still there.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            // Closes the quotes, adds an escaped quote and opens them again: it's becomes
            // 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

} // namespace tp::test
