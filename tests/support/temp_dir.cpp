#include "tp_test/temp_dir.hpp"

#include "tp_test/files.hpp"
#include "tp_test/guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace tp::test {

namespace {

// Never destroyed: the guard removes the folder once the process has gone.
// (A child forked by a test drops its parent's guard without ending it.)
Guard* run_guard = nullptr;

std::string base_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string folder = base + "/tp-tests-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0711) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + folder + ": " + std::strerror(errno));
    }
    // In a shared /tmp the name may have been taken by someone else: only a
    // directory of our own (no link) will do.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid()) {
        throw std::runtime_error(folder + " is not a directory of this user");
    }
    ::chmod(folder.c_str(), 0711);
    return folder;
}

std::string make_run_folder() {
    std::string pattern = base_folder() + "/run-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    ::chmod(pattern.c_str(), 0711);
    run_guard = new Guard(pattern);
    return pattern;
}

} // namespace

const std::string& run_folder() {
    static std::mutex made;
    static std::string folder;
    static pid_t owner = -1;
    const std::lock_guard lock(made);
    // A child forked by a test has a folder (and guard) of its own.
    if (owner != ::getpid()) {
        folder = make_run_folder();
        owner = ::getpid();
    }
    return folder;
}

TempDir::TempDir() {
    std::string pattern = run_folder() + "/XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    remove_tree(m_path);
}

std::string TempDir::make_dir(std::string_view name) const {
    std::string path = file(name);
    if (::mkdir(path.c_str(), 0755) != 0) {
        throw std::runtime_error("mkdir " + path + ": " + std::strerror(errno));
    }
    return path;
}

} // namespace tp::test
