#pragma once
// ByteLines: cuts what one side of a port sends into the lines that the
// sim's expectations and its conversation log speak of. A line ends at CR
// (not part of it); LF is dropped (a host sends CR LF, the terminal takes
// the LF as the start of the next line and removes it); EOT (code 4) is a
// line of its own, since it ends host text without a CR. A line that grows
// past 256 bytes without an end is cut there. `flush` hands out what is
// left without an end. Pure.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tp::sim {

class ByteLines {
  public:
    static constexpr std::size_t max_line = 256;

    std::vector<std::string> take(std::string_view bytes);
    std::vector<std::string> flush();

  private:
    std::string m_partial;
};

} // namespace tp::sim
