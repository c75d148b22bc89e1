#pragma once
// TempDir: a directory made for one test and removed with everything in it
// when the object goes; files a test made read-only or directories it made
// unreadable do not stop the removal.
//
// Every directory of a test process lies in one folder of its own,
// ${TMPDIR:-/tmp}/tp-tests-UID/run-PID-XXXXXX, watched by a guard (guard.hpp)
// that removes the folder once the process has ended: a test that ctest's
// timeout kills leaves no directory behind either. The folders are open to
// others for search only (0711), so that a test can still let a child that
// gave up root reach a directory it opened for it.

#include <filesystem>
#include <string>
#include <string_view>

namespace tp::test {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }
    std::filesystem::path operator/(std::string_view name) const {
        return std::filesystem::path(m_path) / name;
    }
    // Makes a subdirectory (mode 0755) and gives its path.
    std::string make_dir(std::string_view name) const;

  private:
    std::string m_path;
};

// The folder of this process's temporary directories (made, and its guard
// started, on first use).
const std::string& run_folder();

} // namespace tp::test
