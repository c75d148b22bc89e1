#pragma once
// Listening on the adapters: each one that is not the machine's console is
// opened (without becoming a controlling terminal), locked as the terminal
// locks its ports, and programmed with the terminal's line settings
// (tp/serial_line.hpp, read back); then what arrives on each is counted and
// its latest bytes kept, so the integrator sees which adapter the host talks
// on. Nothing is ever sent. An adapter that cannot be opened, is locked by
// another program or does not take the settings is shown with the reason
// and not listened to. The destructor puts every adapter's settings back
// and releases it.

#include "setup/adapters.hpp"
#include "tp/unique_fd.hpp"

#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace setup {

struct ListenedPort {
    const Adapter* adapter = nullptr;
    tp::UniqueFd fd;
    termios saved{};
    std::string problem; // why it is not listened to; empty while it is
    std::uint64_t bytes = 0;
    std::string recent; // the latest bytes, at most recent_bytes of them
};

class Listener {
  public:
    static constexpr std::size_t recent_bytes = 40;

    explicit Listener(const std::vector<Adapter>& adapters);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Waits at most `timeout_ms` for bytes on the adapters (or for one of
    // `wake_fds` to be readable) and takes what has arrived.
    void take(int timeout_ms, const std::vector<int>& wake_fds = {});
    const std::vector<ListenedPort>& ports() const { return m_ports; }

  private:
    std::vector<ListenedPort> m_ports;
};

// One line per adapter: its number, name, bytes so far and latest bytes
// (raw: the caller escapes what it shows), or why it is not listened to; `host` and `aux` (numbers
// from 1, 0 for none) are marked.
std::vector<std::string> listen_lines(const Listener& listener, std::size_t host, std::size_t aux);

} // namespace setup
