#pragma once
// Diagnostics straight to the journal (its native datagram socket), for
// a terminal whose standard error is the journal's stream: each line is
// filed with its priority, a MESSAGE_ID for its kind of event (the start,
// a stop, each fault code), and, for a fault, the fields a fleet can
// search: TOUCHPANEL_FAULT (the code), TOUCHPANEL_LINE (the checkpoint),
// TOUCHPANEL_PORT (the variable that named the port) and
// TOUCHPANEL_PORT_PATH. The package's message catalog explains each
// MESSAGE_ID (`journalctl -x`).
//
// The text is escaped as on standard error (tp/escaped_bytes.hpp). A line is
// sent without ever waiting: when the journal does not take it at once (its
// socket missing, refused or full), it goes to the fallback sink, standard
// error, which never waits either, so no journal holds the terminal.

#include "touchpanel/channels/diagnostics.hpp"

#include "tp/unique_fd.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tp {

class LinuxJournal final : public DiagnosticSink {
  public:
    explicit LinuxJournal(DiagnosticSink& fallback,
                          std::string socket_path = "/run/systemd/journal/socket")
        : m_fallback(fallback), m_socket_path(std::move(socket_path)) {}

    void diagnostic(Priority priority, std::string_view text) override;
    void event(Priority priority, std::string_view text, const DiagnosticFields& fields) override;

  private:
    bool send(const std::vector<std::string>& lines);

    DiagnosticSink& m_fallback;
    std::string m_socket_path;
    UniqueFd m_socket;
};

// The MESSAGE_ID of an event (32 hexadecimal digits), empty for a line that
// has none (a warning, a wait). A fault code without an entry of its own
// has the one of code 0.
std::string_view journal_message_id(DiagnosticEvent event, int fault);

} // namespace tp
