/*
 * Reads small text files whole and splits them into lines; a failed open gives the same empty
 * string as an empty file.
 */
#include "tp/proc_file.hpp"

#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace tp {

std::string read_proc_file(int directory, const char* name, std::size_t limit) {
    UniqueFd file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    std::string text;
    if (!file.valid()) {
        return text;
    }
    std::array<char, 4096> buffer{};
    // The limit is tested only before each read, so the result can exceed it by up to 4095 bytes.
    while (text.size() < limit) {
        const ssize_t got =
            retry_eintr([&] { return ::read(file.get(), buffer.data(), buffer.size()); });
        if (got <= 0) {
            break;
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return text;
}

// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> proc_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        lines.push_back(text.substr(0, end));
        // The clamp covers a last line without a newline.
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

} // namespace tp
