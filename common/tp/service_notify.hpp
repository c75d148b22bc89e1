#pragma once
// Telling the service manager how a program is doing (sd_notify(3), from
// libsystemd): READY=1 once it does its job, STATUS= lines that
// `systemctl status` shows, STOPPING=1 when it ends by request.
//
// Without NOTIFY_SOCKET in the environment (not started by systemd, or by a
// unit of another Type=) every call does nothing, so the program behaves
// the same with or without a service manager. A status is one line: control
// bytes in it are written as "\xNN", so that no text from a path or a port
// can add an assignment of its own. A failing notification is ignored: it
// never changes what the program does.

#include <string_view>

namespace tp {

class ServiceNotifier {
  public:
    void ready(std::string_view status) const;
    void status(std::string_view status) const;
    void stopping(std::string_view status) const;
};

} // namespace tp
