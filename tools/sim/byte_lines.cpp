/*
 * Cuts a byte stream into lines wherever the stream is split between calls: take keeps the
 * unfinished rest in m_partial and goes on from it next time, and flush hands that rest out.
 */
#include "tools/sim/byte_lines.hpp"

namespace tp::sim {

std::vector<std::string> ByteLines::take(std::string_view bytes) {
    std::vector<std::string> lines;
    for (const char c : bytes) {
        if (c == '\n') {
            continue;
        }
        if (c == '\x04') {
            if (!m_partial.empty()) {
                lines.push_back(std::move(m_partial));
                m_partial.clear();
            }
            lines.emplace_back(1, c);
            continue;
        }
        if (c == '\r') {
            lines.push_back(std::move(m_partial));
            m_partial.clear();
            continue;
        }
        // Tested before the byte is added, so 256 bytes and then CR make one line, while a 257th
        // byte starts the next.
        if (m_partial.size() == max_line) {
            lines.push_back(std::move(m_partial));
            m_partial.clear();
        }
        m_partial.push_back(c);
    }
    return lines;
}

std::vector<std::string> ByteLines::flush() {
    std::vector<std::string> lines;
    if (!m_partial.empty()) {
        lines.push_back(std::move(m_partial));
        m_partial.clear();
    }
    return lines;
}

} // namespace tp::sim
