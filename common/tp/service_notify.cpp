#include "tp/service_notify.hpp"

#include "tp/retry_eintr.hpp"
#include "tp/unique_fd.hpp"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace tp {

namespace {

void append_status(std::string& message, std::string_view status) {
    message += "STATUS=";
    for (const char c : status) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            message += escape;
        } else {
            message += c;
        }
    }
}

// The address NOTIFY_SOCKET names, with its length; false for a value that
// names no socket of ours to send to (unset, empty, relative, too long).
bool notify_address(sockaddr_un& address, socklen_t& length) {
    const char* const name = ::getenv("NOTIFY_SOCKET");
    if (name == nullptr || (name[0] != '/' && name[0] != '@')) {
        return false;
    }
    const std::size_t size = std::strlen(name);
    // A path needs room for its terminating NUL; an abstract name is the
    // bytes after the leading zero, with no terminator.
    if (size < 2 || size + (name[0] == '/' ? 1 : 0) > sizeof address.sun_path) {
        return false;
    }
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, size);
    std::size_t used = size + 1;
    if (name[0] == '@') {
        address.sun_path[0] = '\0';
        used = size;
    }
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + used);
    return true;
}

void notify(std::string_view state, std::string_view status) {
    sockaddr_un address{};
    socklen_t length = 0;
    if (!notify_address(address, length)) {
        return;
    }
    const UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket) {
        return;
    }
    std::string message(state);
    append_status(message, status);
    // Never waits: a full socket drops the datagram. Fails only where there
    // is a manager that will not listen: ignored.
    (void)retry_eintr([&] {
        return ::sendto(socket.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&address), length);
    });
}

} // namespace

void ServiceNotifier::ready(std::string_view status) const {
    notify("READY=1\n", status);
}

void ServiceNotifier::status(std::string_view status) const {
    notify("", status);
}

void ServiceNotifier::stopping(std::string_view status) const {
    notify("STOPPING=1\n", status);
}

} // namespace tp
