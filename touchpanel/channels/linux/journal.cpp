/*
 * Turns a diagnostic into KEY=VALUE strings and sends them as one datagram to the journal's Unix
 * socket. A plain diagnostic takes the same path as an event with default fields. The socket is
 * created on first need and kept, while the address goes with each message, so there is no
 * connection to restore after the journal restarts. When sending fails, the fallback sink gets the
 * event instead.
 */
#include "touchpanel/channels/linux/journal.hpp"

#include "tp/escaped_bytes.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tp {

namespace {

// A fault of 0 marks the general row of an event, which also serves codes that have no row of
// their own.
struct MessageId {
    DiagnosticEvent event;
    int fault;
    std::string_view id;
};

// One entry per kind of event; the catalog (packaging/journal/) explains
// each. Fixed for good: a fleet's saved searches name them.
constexpr auto message_ids = std::to_array<MessageId>({
    {DiagnosticEvent::start, 0, "524e4dabe0f241bfa43634536174ff05"},
    {DiagnosticEvent::stop, 0, "161ef85f5ac041839ca0b61757b7853f"},
    {DiagnosticEvent::fault, 0, "d4bcbd0056e746e49548e4771174b2a0"},
    {DiagnosticEvent::fault, 5, "03450089f9ab426d9c1fee7f1119ecf8"},
    {DiagnosticEvent::fault, 7, "dabde38a24ac4d37bfa820b74c2bb25e"},
    {DiagnosticEvent::fault, 14, "1038bd8878054389b12cd4bddefb8f2e"},
    {DiagnosticEvent::fault, 19, "b0ae7031a186429f9aeaf1e56b80913e"},
    {DiagnosticEvent::fault, 53, "d9079f43b6014fe2a56f15cebb63c3c1"},
    {DiagnosticEvent::fault, 57, "6806f2b3af89401ea594e68faea29031"},
    {DiagnosticEvent::fault, 62, "6f7324c3b7024dcba3a50d9e5e6ffae2"},
    {DiagnosticEvent::fault, 68, "c3a77c84445a4fde9a5fb2bcf6f0cbc5"},
    {DiagnosticEvent::fault, 69, "e7ce78bca98e4032a155c9b3c344d582"},
    {DiagnosticEvent::fault, 70, "33dbb9866f674375b3dd18a9a72d628a"},
    {DiagnosticEvent::fault, 75, "0fd4745b636a453e8d69acc26cd8820c"},
    {DiagnosticEvent::fault, 76, "ab7db665d1d5424e94ecee4cfb9a3425"},
});

} // namespace

// An exact match returns at once, while a row with fault 0 is only remembered, so the specific row
// wins wherever it stands in the table. Fault 7 gets its own ID; fault 8 has no row, so the scan
// runs to the end and yields the ID of fault 0.
std::string_view journal_message_id(DiagnosticEvent event, int fault) {
    std::string_view found;
    for (const MessageId& entry : message_ids) {
        if (entry.event == event && entry.fault == fault) {
            return entry.id;
        }
        if (entry.event == event && entry.fault == 0) {
            found = entry.id;
        }
    }
    return found;
}

void LinuxJournal::diagnostic(Priority priority, std::string_view text) {
    event(priority, text, DiagnosticFields{});
}

void LinuxJournal::event(Priority priority, std::string_view text, const DiagnosticFields& fields) {
    std::vector<std::string> lines;
    std::string message = "MESSAGE=";
    append_escaped(message, text);
    lines.push_back(std::move(message));
    // The enumerator's number goes out as it is, so the values of Priority must stay the syslog
    // levels.
    lines.push_back("PRIORITY=" + std::to_string(static_cast<int>(priority)));
    lines.push_back("SYSLOG_IDENTIFIER=touchpanel");
    if (const std::string_view id = journal_message_id(fields.event, fields.fault); !id.empty()) {
        lines.push_back("MESSAGE_ID=" + std::string(id));
    }
    if (fields.event == DiagnosticEvent::fault) {
        lines.push_back("TOUCHPANEL_FAULT=" + std::to_string(fields.fault));
        lines.push_back("TOUCHPANEL_LINE=" + std::to_string(fields.checkpoint));
    }
    if (!fields.port_variable.empty()) {
        lines.push_back("TOUCHPANEL_PORT=" + std::string(fields.port_variable));
        std::string path = "TOUCHPANEL_PORT_PATH=";
        append_escaped(path, fields.port_path);
        lines.push_back(std::move(path));
    }
    if (!send(lines)) {
        // The fallback gets the text as it came, not the escaped copy built for MESSAGE.
        m_fallback.event(priority, text, fields);
    }
}

bool LinuxJournal::send(const std::vector<std::string>& lines) {
    // The journal's native datagram: KEY=VALUE lines, or, for a value that
    // holds a line end, KEY, a line end, its length as 64 bits little-endian
    // and the value.
    std::string datagram;
    for (const std::string& line : lines) {
        // Each string must hold an equals sign. Without one, npos + 1 wraps to 0 and the whole
        // string would pass for the value.
        const std::size_t equals = line.find('=');
        const std::string_view value = std::string_view(line).substr(equals + 1);
        if (value.find('\n') == std::string_view::npos) {
            datagram += line;
        } else {
            datagram.append(line, 0, equals);
            datagram += '\n';
            std::uint64_t length = value.size();
            // Lowest byte first, whatever the machine's own byte order: a length of 300 goes out
            // as 44, 1 and six zero bytes.
            for (int byte = 0; byte < 8; ++byte) {
                datagram += static_cast<char>(length & 0xFFU);
                length >>= 8U;
            }
            datagram += value;
        }
        datagram += '\n';
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path is refused too, so the zeroed address keeps at least one zero
    // byte after the copy.
    if (m_socket_path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, m_socket_path.data(), m_socket_path.size());
    if (!m_socket) {
        m_socket = UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!m_socket) {
            return false;
        }
    }
    iovec part{datagram.data(), datagram.size()};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_socket_path.size());
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Never waits: a journal that is stuck or restarting leaves its socket
    // full, and the line then goes to the fallback (itself never waiting).
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(m_socket.get(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A datagram is taken whole or not at all, so there is no partial send to finish.
    return sent >= 0;
}

} // namespace tp
