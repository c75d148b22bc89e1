#pragma once
// Test helpers for the Linux devices: environment variables, deadline-bounded
// waits, terminal settings and faults; the pseudo-terminals, temporary
// directories and files are the test-support library's.

#include "touchpanel/channels/fault.hpp"
#include "tp/unique_fd.hpp"
#include "tp_test/files.hpp"
#include "tp_test/pty.hpp"
#include "tp_test/temp_dir.hpp"

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tp::test {

using namespace std::chrono_literals;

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

termios settings_of(int fd);
bool same_settings(const termios& a, const termios& b);

// The code of the Fault that `call` throws, 0 when it throws none.
template <class Call> int fault_of(Call call) {
    try {
        call();
    } catch (const Fault& fault) {
        return fault.code();
    }
    return 0;
}

} // namespace tp::test
