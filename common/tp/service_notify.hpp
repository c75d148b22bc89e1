#pragma once
// Telling the service manager how a program is doing: READY=1 once it does
// its job, STATUS= lines that `systemctl status` shows, STOPPING=1 when it
// ends by request. Each is one datagram to the AF_UNIX socket that
// NOTIFY_SOCKET names, as the service manager reads them: "@name" is an
// abstract name, "/path" a socket in the file system; any other value is
// not a socket this program sends to, and is left alone.
//
// Without NOTIFY_SOCKET in the environment (not started by systemd, or by a
// unit of another Type=) every call does nothing, so the program behaves
// the same with or without a service manager; the variable is read at each
// notification and left in the environment. A status is one line: control
// bytes in it are written as "\xNN", so that no text from a path or a port
// can add an assignment of its own. A notification never waits (a manager
// that reads nothing leaves its socket full, and the datagram is then
// dropped), and a failing one is ignored: it never changes what the
// program does.

#include <string_view>

namespace tp {

class ServiceNotifier {
  public:
    void ready(std::string_view status) const;
    void status(std::string_view status) const;
    void stopping(std::string_view status) const;
};

} // namespace tp
