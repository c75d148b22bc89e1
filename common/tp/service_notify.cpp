#include "tp/service_notify.hpp"

#include <systemd/sd-daemon.h>

#include <cstdio>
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

void notify(std::string_view state, std::string_view status) {
    std::string message(state);
    append_status(message, status);
    // Fails only where there is a manager that will not listen: ignored.
    (void)::sd_notify(0, message.c_str());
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
