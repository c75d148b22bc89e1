#pragma once
// Container: a real systemd booted for one test with systemd-nspawn on the
// machine's own tree, so that the package, its units and the journal meet
// the real service manager.
//
// The tree is seen through a tmpfs overlay (--volatile=overlay): whatever
// the container installs or writes is gone with it, and the machine's files
// and services are never touched. It boots to basic.target, so none of the
// machine's own services start; its own journald, tmpfiles and sysusers run
// as on a kiosk. Each container has its own directory, machine name and
// cgroups, so that tests in parallel never meet (container_boot.cpp).
//
// The test's `share()` is bound in at /run/tp-test (files handed over both
// ways, live). A pseudo-terminal for the container is made in its own
// devpts through `ptmx()` (its master kept by the test), so that its
// numbers are the container's alone; `inside(path)` names such a path as
// the container sees it.
//
// Commands run as root in the container (nsenter into all its namespaces)
// with a plain environment. The container is ended with SIGKILL to its
// init when the object goes, and its cgroups removed; a test that ctest's
// timeout kills leaves it to the test's guard (guard.hpp), and the next
// container removes the cgroups left so.

#include "tp_test/guard.hpp"
#include "tp_test/temp_dir.hpp"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace tp::service {

using namespace std::chrono_literals;

struct Output {
    int status = -1;  // exit status; -1 when killed or not run
    std::string text; // standard output and standard error together
};

class Container {
  public:
    // Why no container can be booted here (not root, nspawn missing), or
    // empty when one can.
    static std::string unavailable();

    // Boots and waits until the system is running; throws
    // std::runtime_error with nspawn's log when it does not come up.
    Container();
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Runs a shell command line in the container as root; a command that
    // is not done within `limit` is killed.
    Output run(const std::string& command, std::chrono::seconds limit = 60s) const;
    // The same, for a command expected to succeed: its output, or a
    // std::runtime_error with the status and output.
    std::string must(const std::string& command) const;

    // The machine's directory seen at /run/tp-test in the container.
    const std::string& share() const { return m_share; }
    static constexpr const char* share_inside = "/run/tp-test";
    // A file of the container seen from the machine (through its root),
    // and back.
    std::string outside(const std::string& path_inside) const;
    std::string inside(const std::string& path_outside) const;
    // The multiplexer of the container's pseudo-terminals, from the machine.
    std::string ptmx() const { return outside("/dev/pts/ptmx"); }

    pid_t init_pid() const { return m_init; }
    const std::string& name() const { return m_name; }
    // What nspawn and the booting system printed.
    std::string log() const;

  private:
    void wait_until_running();
    void end();

    test::TempDir m_dir;
    std::string m_name;
    std::string m_share;
    std::string m_state;
    std::unique_ptr<test::Guard> m_guard;
    pid_t m_nspawn = -1;
    pid_t m_init = -1;
};

} // namespace tp::service
