/*
 * Turns the bytes written to a FIFO into panel commands. The constructor makes and opens the FIFO;
 * `take` reads what has arrived, joins it to the unfinished line kept from earlier calls, and
 * parses each line once its LF is there. Lines that do not parse are dropped silently.
 */
#include "tools/demo/control_input.hpp"

#include "tools/harness/posix_io.hpp"
#include "tools/harness/touch_keys.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>

namespace tp::demo {

namespace {

constexpr std::size_t max_line = 64;

// Skips spaces, reads one number and cuts it off `rest`, so calls can follow each other: "12 5"
// gives 12 and leaves " 5", then gives 5 and leaves nothing. Overflow and values outside `low` to
// `high` give nullopt.
std::optional<int> number(std::string_view& rest, int low, int high) {
    while (rest.starts_with(' ')) {
        rest.remove_prefix(1);
    }
    int value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data() || value < low || value > high) {
        return std::nullopt;
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    return value;
}

} // namespace

std::optional<ControlCommand> parse_control_line(std::string_view line) {
    if (line == "up") {
        return ControlCommand{ControlCommand::Kind::up};
    }
    // The size test comes first, so `line[4]` exists when it is read.
    if (line.size() == 5 && line.starts_with("key ") && key_cell(line[4])) {
        return ControlCommand{ControlCommand::Kind::key, line[4], *key_cell(line[4])};
    }
    if (line.starts_with("down ")) {
        std::string_view rest = line.substr(5);
        const auto column = number(rest, 1, 80);
        const auto row = number(rest, 1, 25);
        if (column && row && rest.empty()) {
            return ControlCommand{ControlCommand::Kind::down, 0, {*column, *row}};
        }
    }
    return std::nullopt;
}

ControlInput::ControlInput(const std::string& fifo_path) {
    if (::mkfifo(fifo_path.c_str(), 0600) != 0) {
        throw_errno("cannot make " + fifo_path);
    }
    // Holding a write end too keeps the FIFO from reporting end of file whenever a writer closes.
    m_fifo.reset(::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!m_fifo) {
        throw_errno("cannot open " + fifo_path);
    }
}

std::vector<ControlCommand> ControlInput::take() {
    std::vector<ControlCommand> commands;
    for (const char c : read_some(m_fifo.get()).bytes) {
        if (c != '\n') {
            // The 65th byte marks the line as too long. The buffer then refills and empties
            // without growing, and the flag keeps the line's tail from passing as a command: 64
            // other bytes and then "up" do not lift the finger.
            if (m_partial.size() == max_line) {
                m_discarding = true;
                m_partial.clear();
            }
            m_partial.push_back(c);
            continue;
        }
        if (!m_discarding) {
            if (auto command = parse_control_line(m_partial)) {
                commands.push_back(*command);
            }
        }
        m_partial.clear();
        m_discarding = false;
    }
    return commands;
}

} // namespace tp::demo
