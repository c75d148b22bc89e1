#pragma once
// Diagnostics straight to the journal (sd_journal_send(3), libsystemd), for
// a terminal whose standard error is the journal's stream: each line is
// filed with its priority, a MESSAGE_ID for its kind of event (the start,
// a stop, each fault code), and, for a fault, the fields a fleet can
// search: TOUCHPANEL_FAULT (the code), TOUCHPANEL_LINE (the checkpoint),
// TOUCHPANEL_PORT (the variable that named the port) and
// TOUCHPANEL_PORT_PATH. The package's message catalog explains each
// MESSAGE_ID (`journalctl -x`).
//
// The text is escaped as on standard error (tp/escaped_bytes.hpp). When the
// journal does not take a line (its socket missing or refused), it goes to
// the fallback sink, standard error, so nothing is lost.

#include "diagnostics.hpp"

#include <string_view>

namespace tp {

class LinuxJournal final : public DiagnosticSink {
  public:
    explicit LinuxJournal(DiagnosticSink& fallback) : m_fallback(fallback) {}

    void diagnostic(Priority priority, std::string_view text) override;
    void event(Priority priority, std::string_view text, const DiagnosticFields& fields) override;

  private:
    DiagnosticSink& m_fallback;
};

// The MESSAGE_ID of an event (32 hexadecimal digits), empty for a line that
// has none (a warning, a wait). A fault code without an entry of its own
// has the one of code 0.
std::string_view journal_message_id(DiagnosticEvent event, int fault);

} // namespace tp
