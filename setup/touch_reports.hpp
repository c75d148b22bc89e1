#pragma once
// Touch reports for the setup tool's console, line by line from the POINT
// FIFO that pointd writes (or a file). Opened without waiting for a writer;
// the caller polls `fd` with its other descriptors and hands what poll said
// to `take`. A writer that has gone (POLLHUP with nothing to read) or a
// failing read ends the reports; a FIFO that never had a writer does not.
// Lines are at most max_line bytes: a longer run is cut.

#include "tp/unique_fd.hpp"

#include <string>
#include <vector>

namespace setup {

class TouchReports {
  public:
    static constexpr std::size_t max_line = 256;

    explicit TouchReports(const std::string& path);
    bool open() const { return m_fd.valid(); }
    int fd() const { return m_ended ? -1 : m_fd.get(); }
    bool ended() const { return m_ended; }
    // Reads what there is; the whole lines that came (empty lines left out).
    std::vector<std::string> take(short revents);

  private:
    tp::UniqueFd m_fd;
    std::string m_pending;
    bool m_ended = false;
};

} // namespace setup
