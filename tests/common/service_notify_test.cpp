// The service manager's notifications, received on a datagram socket of the
// test's own named by NOTIFY_SOCKET, as systemd receives them: an abstract
// name and a path, a socket nobody reads, names that are no socket to send
// to, and no NOTIFY_SOCKET at all.

#include "tp/service_notify.hpp"
#include "tp/unique_fd.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace tp {
namespace {

using namespace std::chrono_literals;

// A datagram socket bound to `name` ("@..." abstract, otherwise a path as
// given, relative to the working directory), named by NOTIFY_SOCKET while
// the object lives.
class NotifySocket {
  public:
    explicit NotifySocket(std::string name)
        : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_name(std::move(name)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, m_name.data(), m_name.size());
        std::size_t used = m_name.size() + 1;
        if (m_name[0] == '@') {
            address.sun_path[0] = '\0';
            used = m_name.size();
        }
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
        if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
            ADD_FAILURE() << "cannot bind the notification socket " << m_name;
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
        const ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }

  private:
    UniqueFd m_fd;
    std::string m_name;
};

std::string abstract_name() {
    return "@tp-notify-test-" + std::to_string(::getpid());
}

struct Notification {
    const char* name;
    std::function<void(const ServiceNotifier&)> send;
    const char* expected;
};

TEST(ServiceNotifier, SendsEachStateWithItsStatusOnOneLineToAnAbstractNameOrAPath) {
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
    const test::TempDir dir;
    // The longest path a socket address holds, with its terminator.
    std::string longest = dir.path() + "/";
    longest += std::string(sizeof(sockaddr_un::sun_path) - 1 - longest.size(), 'n');
    for (const std::string& name : {abstract_name(), dir.file("notify"), longest}) {
        const NotifySocket socket(name);
        const ServiceNotifier notifier;
        for (const Notification& c : cases) {
            c.send(notifier);
            EXPECT_EQ(socket.receive(), c.expected) << c.name << " to " << name;
        }
    }
}

TEST(ServiceNotifier, SaysNothingWithoutAServiceManagerOrToANameThatIsNoSocketAddress) {
    const test::TempDir dir;
    char* const was = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    {
        // Each socket is there and could be reached, but the variable does
        // not name it as the service manager does (or is not set at all).
        const struct {
            const char* name;
            std::string socket;
            std::optional<std::string> variable; // none: unset
        } cases[] = {
            {"unset", abstract_name(), std::nullopt},
            {"empty", abstract_name(), ""},
            {"relative path", "notify", "notify"},
            {"dot-relative path", "notify-dot", "./notify-dot"},
            {"abstract name without its @", abstract_name(), abstract_name().substr(1)},
            {"a lone @", "@", "@"},
        };
        for (const auto& c : cases) {
            const NotifySocket socket(c.socket);
            if (c.variable) {
                ::setenv("NOTIFY_SOCKET", c.variable->c_str(), 1);
            } else {
                ::unsetenv("NOTIFY_SOCKET");
            }
            const ServiceNotifier notifier;
            notifier.ready("serving");
            notifier.status("waiting");
            notifier.stopping("stopped");
            EXPECT_EQ(socket.receive(200), "") << c.name;
        }
    }
    EXPECT_EQ(::chdir(was), 0);
    ::free(was);
}

TEST(ServiceNotifier, NeverWaitsForAManagerThatReadsNothing) {
    const NotifySocket socket(abstract_name());
    const std::string status(1000, 's');
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const ServiceNotifier notifier;
        // Far more than the socket's queue takes.
        for (int i = 0; i < 1000; ++i) {
            notifier.status(status);
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(done) << "a notification waited for the socket to be read";
    // What did fit is there, whole.
    EXPECT_EQ(socket.receive(), "STATUS=" + status);
    while (!done) {
        (void)socket.receive(10); // let a sender that waits go on, to end the test
    }
    sender.join();
}

} // namespace
} // namespace tp
