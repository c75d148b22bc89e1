/*
 * Builds each event as one line in a buffer reused between events and passes it to the sink. The
 * sink pointer is also the switch: null means off, and a failed write sets it to null.
 */
#include "touchpanel/channels/trace.hpp"

#include "tp/escaped_bytes.hpp"

#include <new>

namespace tp {

std::string trace_start_line(std::string_view wall_clock, std::string_view version, long pid) {
    std::string line = "touchpanel-trace 1 start ";
    append_escaped(line, wall_clock);
    line += " touchpanel ";
    append_escaped(line, version);
    line += " pid ";
    line += std::to_string(pid);
    line += '\n';
    return line;
}

void Trace::start(TraceSink& sink, std::uint64_t now_ms) {
    m_sink = &sink;
    m_origin_ms = now_ms;
}

void Trace::event(std::uint64_t now_ms, std::string_view words) {
    write(now_ms, words, nullptr);
}

void Trace::event(std::uint64_t now_ms, std::string_view words, std::string_view bytes) {
    write(now_ms, words, &bytes);
}

void Trace::write(std::uint64_t now_ms, std::string_view words, const std::string_view* bytes) {
    if (m_sink == nullptr) {
        return;
    }
    try {
        m_line.clear();
        // A reading earlier than the start gives 0; the unsigned subtraction would otherwise wrap
        // to a huge number.
        m_line += std::to_string(now_ms >= m_origin_ms ? now_ms - m_origin_ms : 0);
        m_line += ' ';
        m_line += words;
        // The pointer tells no bytes from zero bytes: an empty view still adds its blank.
        if (bytes != nullptr) {
            m_line += ' ';
            append_escaped(m_line, *bytes);
        }
        m_line += '\n';
    } catch (const std::bad_alloc&) {
        // No memory for the line: the event is lost, the terminal goes on.
        return;
    }
    if (!m_sink->write_line(m_line)) {
        m_sink = nullptr;
    }
}

} // namespace tp
