/*
 * Gathers bytes across calls in m_partial and hands out each line when it ends or is full.
 */
#include "tools/harness/line_collector.hpp"

namespace tp::harness {

std::vector<std::string> LineCollector::take(std::string_view bytes) {
    std::vector<std::string> lines;
    for (const char c : bytes) {
        // At 256 bytes a carriage return ends the line without adding an empty one; another byte
        // starts the next line.
        if (c == '\r' || m_partial.size() == max_line) {
            lines.push_back(std::move(m_partial));
            m_partial.clear();
            if (c == '\r') {
                continue;
            }
        }
        if (c != '\n') {
            m_partial.push_back(c);
        }
    }
    return lines;
}

} // namespace tp::harness
