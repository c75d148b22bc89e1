// The service manager's notifications, received on a datagram socket of the
// test's own named by NOTIFY_SOCKET, as systemd receives them.

#include "tp/service_notify.hpp"
#include "tp/unique_fd.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace tp {
namespace {

class NotifySocket {
  public:
    NotifySocket() : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // An abstract address: nothing to remove afterwards.
        m_name = "@tp-notify-test-" + std::to_string(::getpid());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, m_name.data() + 1, m_name.size() - 1);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_name.size());
        if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ADD_FAILURE() << "cannot bind the notification socket";
        }
        ::setenv("NOTIFY_SOCKET", m_name.c_str(), 1);
    }
    ~NotifySocket() { ::unsetenv("NOTIFY_SOCKET"); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The next datagram, or "" when none comes within `wait_ms`.
    std::string receive(int wait_ms = 2000) const {
        pollfd wait{m_fd.get(), POLLIN, 0};
        if (::poll(&wait, 1, wait_ms) != 1) {
            return {};
        }
        char buffer[4096];
        const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    UniqueFd m_fd;
    std::string m_name;
};

struct Notification {
    const char* name;
    std::function<void(const ServiceNotifier&)> send;
    const char* expected;
};

TEST(ServiceNotifier, SendsEachStateWithItsStatusOnOneLine) {
    const Notification cases[] = {
        {"ready", [](const ServiceNotifier& n) { n.ready("serving host /dev/ttyUSB0"); },
         "READY=1\nSTATUS=serving host /dev/ttyUSB0"},
        {"status", [](const ServiceNotifier& n) { n.status("waiting for a writer of POINT"); },
         "STATUS=waiting for a writer of POINT"},
        {"stopping", [](const ServiceNotifier& n) { n.stopping("stopped"); },
         "STOPPING=1\nSTATUS=stopped"},
        // A path cannot add an assignment of its own.
        {"control bytes", [](const ServiceNotifier& n) { n.status("/dev/x\nREADY=1\x1b"); },
         "STATUS=/dev/x\\x0aREADY=1\\x1b"},
    };
    const NotifySocket socket;
    const ServiceNotifier notifier;
    for (const Notification& c : cases) {
        c.send(notifier);
        EXPECT_EQ(socket.receive(), c.expected) << c.name;
    }
}

TEST(ServiceNotifier, SaysNothingWithoutAServiceManager) {
    const NotifySocket socket;
    ::unsetenv("NOTIFY_SOCKET");
    const ServiceNotifier notifier;
    notifier.ready("serving");
    notifier.status("waiting");
    EXPECT_EQ(socket.receive(200), "");
}

} // namespace
} // namespace tp
