#pragma once
// SIGTERM, SIGINT and SIGHUP as something to wait on: `StopSignals` blocks
// them and opens a signalfd, so the loops see a stop request in their poll()
// and finish cleanly instead of dying in the middle of a write. SIGPIPE is
// ignored for good measure (pointd's FIFO always has a reader: itself). The
// destructor puts the signal mask back. Failure to set this up throws
// `PointdError`.

#include "tp/unique_fd.hpp"

#include <csignal>
#include <optional>

namespace pointd {

class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return m_fd.get(); }
    // The signal that arrived, if one did; does not wait.
    std::optional<int> take();

  private:
    sigset_t m_previous{};
    tp::UniqueFd m_fd;
};

} // namespace pointd
