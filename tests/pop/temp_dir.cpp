/*
 * Makes a uniquely named directory for a test, deletes it again on destruction, and writes and
 * reads whole files as raw bytes.
 */
#include "temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace pop_test {

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string; it holds the
    // real path once the call has succeeded.
    std::string pattern = (std::filesystem::temp_directory_path() / "pop-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error_code a failed removal is dropped instead of thrown out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::string bytes;
    char buf[4096];
    // A short last block makes read fail yet leaves gcount above zero: 5000 bytes arrive as 4096,
    // then 904.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    return bytes;
}

} // namespace pop_test
