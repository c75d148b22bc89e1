#pragma once
// Test helpers for the Linux devices: pseudo-terminals, temporary
// directories, environment variables and deadline-bounded waits.

#include "fault.hpp"
#include "tp/unique_fd.hpp"

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tp::test {

using namespace std::chrono_literals;

// A pseudo-terminal made by the test: the master side stays here, the slave
// path is what the code under test opens.
class Pty {
  public:
    Pty();
    int master() const { return m_master.get(); }
    const std::string& slave_path() const { return m_slave_path; }
    void close_master() { m_master.reset(); }

    void write(std::string_view bytes) const;
    // Reads until `count` bytes came or the deadline passed.
    std::string read(std::size_t count, std::chrono::milliseconds limit = 5s) const;
    // Reads whatever arrives until nothing more comes for `quiet`.
    std::string read_available(std::chrono::milliseconds quiet = 50ms) const;
    // A descriptor of the slave side held by the test (to look at settings).
    UniqueFd open_slave() const;

  private:
    UniqueFd m_master;
    std::string m_slave_path;
};

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

  private:
    std::string m_path;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Polls `condition` until it holds or `limit` passed.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s);

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view contents);
bool file_exists(const std::string& path);
termios settings_of(int fd);
bool same_settings(const termios& a, const termios& b);

// The code of the Fault that `call` throws, 0 when it throws none.
template <class Call>
int fault_of(Call call) {
    try {
        call();
    } catch (const Fault& fault) {
        return fault.code();
    }
    return 0;
}

} // namespace tp::test
