#pragma once
// LineCollector: cuts the bytes the terminal sends on a port into its lines.
//
// The terminal ends every line it sends with one carriage return. A line
// feed is no part of a line (a host may see one after a relayed message that
// carried it). A line that grows past `max_line` bytes without its end is
// cut there, so a stream without carriage returns cannot grow without bound.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tp::harness {

class LineCollector {
  public:
    static constexpr std::size_t max_line = 256;

    // The lines that `bytes` completes, in order.
    std::vector<std::string> take(std::string_view bytes);

  private:
    std::string m_partial;
};

} // namespace tp::harness
