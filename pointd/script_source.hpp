#pragma once
// An event script (see event_script.hpp) read as if it were a touchscreen:
// `pointd --events FILE`, FILE a regular file, a FIFO or "-" for standard
// input.
//
// `ScriptSource::open` reads the declarations, waiting as long as it takes,
// up to the first statement that is not one (or the end of the script); the
// device they describe must be a touchscreen. A script written live into a
// FIFO ends its declarations with "wait 0", so that pointd starts reporting
// before the first touch. After that `read_events` takes whatever has arrived
// (it asks poll() first, so it never blocks and never changes the flags of a
// descriptor it may share, such as standard input), stopping at each `wait`
// until its time has passed. The end of the script is the device going away for good.
// A malformed statement, a declaration after the first event, a line longer
// than 4096 bytes, or a read failure throws `PointdError` naming the line.

#include "pointd/event_script.hpp"
#include "pointd/event_source.hpp"
#include "tp/unique_fd.hpp"

#include <memory>
#include <string>

namespace pointd {

class ScriptSource final : public EventSource {
  public:
    static std::unique_ptr<ScriptSource> open(const std::string& path);

    const DeviceCapabilities& capabilities() const override { return m_capabilities; }
    std::string description() const override;
    std::vector<InputEvent> initial_state() const override { return {}; }
    int poll_fd() const override;
    std::optional<TimePoint> wake_time() const override;
    SourceStatus read_events(TimePoint now, std::vector<InputEvent>& out) override;

  private:
    ScriptSource(std::string path, tp::UniqueFd fd);

    enum class Fill { more, would_block, end };
    enum class Blocking { wait, no_wait };
    Fill fill(Blocking blocking);
    std::optional<std::string> take_line();
    void read_declarations();
    ScriptLine parse(const std::string& line);

    std::string m_path;
    tp::UniqueFd m_fd;
    std::string m_buffer;
    bool m_end = false;
    int m_line_number = 0;
    DeviceCapabilities m_capabilities;
    std::optional<ScriptLine> m_first_event;
    std::optional<TimePoint> m_resume_at;
};

} // namespace pointd
