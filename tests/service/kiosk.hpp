#pragma once
// Kiosk: the Debian package installed in a fresh container (container.hpp)
// and what a kiosk's terminal unit meets there: the host and auxiliary
// ports as pseudo-terminals of the container's own held by the test, the
// console as a tmux pane
// (console_relay.cpp) bound in by a drop-in for TTYPath=, and POINT written
// by the test. The units run as shipped otherwise, hardening included.

#include "tests/e2e/e2e_support.hpp"
#include "tests/service/container.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace tp::service {

using e2e::Pty;
using e2e::Tmux;

// The instance of the terminal's unit the tests enable, and its console.
inline constexpr const char* terminal_unit = "touchpanel@tty7.service";

// Installs the package that package_build made with dpkg, its man-db
// trigger switched off (it takes seconds and checks nothing of ours).
void install_package(const Container& container);
// The package in the container.
inline constexpr const char* package_inside = "/run/tp-test/touchpanel.deb";
// Copies the package into the container's share.
void hand_over_package(const Container& container);

// The fixture of a service test: skipped, with the reason, where no
// container can be booted.
class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = Container::unavailable(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
};

class Kiosk {
  public:
    Kiosk();
    ~Kiosk();
    Kiosk(const Kiosk&) = delete;
    Kiosk& operator=(const Kiosk&) = delete;

    Container& container() { return *m_container; }
    const Container& container() const { return *m_container; }
    // Runs in the container (Container::must, Container::run).
    std::string must(const std::string& command) const { return m_container->must(command); }
    Output run(const std::string& command) const { return m_container->run(command); }

    // Installs the package with dpkg.
    void install() { install_package(*m_container); }
    // Whether the test holds a writer of POINT before the terminal starts.
    enum class PointWriter { test, none };
    // Writes /etc/default/touchpanel with both ports and `settings` (lines
    // NAME=VALUE) and the console's drop-in, then enables and starts the
    // unit: at once when the test writes POINT (the start returns once the
    // terminal is ready), else without waiting for it.
    void start_terminal(const std::map<std::string, std::string>& settings = {},
                        PointWriter writer = PointWriter::test);
    // Opens the test's writer of POINT.
    void open_point_writer();
    // The host's adapter unplugged: its pseudo-terminal closed and its name
    // gone at once, as /dev/serial/by-id/ names go, so that a restart cannot
    // open a later pseudo-terminal that took its number.
    void unplug_host();
    // A new host port in place of the old one, under the same name.
    void replace_host_port();

    // The unit's property (systemctl show -P).
    std::string property(const std::string& name, const std::string& unit = terminal_unit) const;
    // Waits until `property` of the unit is `value`.
    bool wait_for_property(const std::string& name, const std::string& value,
                           std::chrono::milliseconds within = e2e::deadline,
                           const std::string& unit = terminal_unit) const;
    // /proc/PID/status of the unit's main process (empty while none runs).
    std::string main_status(const std::string& unit = terminal_unit) const;
    // The journal of the unit since boot: `options` are journalctl's.
    std::string journal(const std::string& options, const std::string& unit = terminal_unit) const;
    // Waits until journalctl with `options` shows `text`.
    bool wait_for_journal(const std::string& options, const std::string& text,
                          std::chrono::milliseconds within = e2e::deadline,
                          const std::string& unit = terminal_unit) const;

    // The pointing device: a writer on the unit's POINT FIFO held by the test.
    void touch(std::string_view report);

    Pty& host() { return *m_host; }
    Pty& auxiliary() { return *m_auxiliary; }
    Tmux& console() { return m_console; }
    // The path the ports have in the container.
    static constexpr const char* host_link = "/run/tp-test/host";
    static constexpr const char* auxiliary_path_name = "/run/tp-test/auxiliary";

    // True while the console has its line editing and echo, as a terminal
    // left by a program that put its settings back.
    bool console_cooked() const;

    // True once both ports are programmed as serial lines.
    bool wait_ports_open(std::chrono::milliseconds within = e2e::deadline) const;
    // True once the terminal's unit waits for outside input with no command
    // running (no child, its main thread asleep in poll), seen twice in a
    // row: a screen has ended and its ports are open again, so what is sent
    // next is read. Wait for an effect of the last write first.
    bool wait_idle(std::chrono::milliseconds within = e2e::deadline) const;

  private:
    void link_port(const std::string& name, const Pty& pty) const;

    std::unique_ptr<Container> m_container;
    std::unique_ptr<Pty> m_host;
    std::unique_ptr<Pty> m_auxiliary;
    Tmux m_console;
    std::string m_console_tty;
    int m_point_writer = -1;
};

} // namespace tp::service
