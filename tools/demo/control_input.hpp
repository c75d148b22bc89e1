#pragma once
// ControlInput: the commands that key presses and mouse clicks on the
// terminal's window send to the demo, one line each, through the FIFO
// "control" in the demo's directory:
//
//     key K          touch key K (see touch_keys.hpp) for a moment
//     down COL ROW   put a finger on the panel at a screen cell (1-based)
//     up             lift it
//
// Anything else is ignored, and so is a line longer than 64 bytes, so a
// stray writer can neither confuse nor flood the demo. The FIFO (mode 0600)
// is held open for reading and writing, so a writer never waits.

#include "tools/harness/simulated_panel.hpp"
#include "tp/unique_fd.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::demo {

using namespace tp::harness;

struct ControlCommand {
    enum class Kind { key, down, up } kind = Kind::up;
    char key = 0;
    Cell cell{};
};

std::optional<ControlCommand> parse_control_line(std::string_view line);

class ControlInput {
  public:
    explicit ControlInput(const std::string& fifo_path);
    int fd() const { return m_fifo.get(); }
    std::vector<ControlCommand> take();

  private:
    UniqueFd m_fifo;
    std::string m_partial;
    bool m_discarding = false;
};

} // namespace tp::demo
