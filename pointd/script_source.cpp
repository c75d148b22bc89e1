/*
 * Gathers script text in one buffer and works through it line by line: `fill` appends what the
 * descriptor gives, `take_line` cuts off a line and `parse` turns it into a statement. `open` does
 * this with blocking reads and parks the first statement that is no declaration in
 * `m_first_event`. `read_events` begins with that statement and goes on without waiting. A wait
 * sets `m_resume_at`, which holds back both reading and polling until its time.
 */
#include "pointd/script_source.hpp"
#include "tp/retry_eintr.hpp"

#include "pointd/errors.hpp"
#include "tp/escaped_bytes.hpp"

#include <array>
#include <fcntl.h>
#include <poll.h>

namespace pointd {
namespace {

constexpr std::size_t max_line_length = 4096;

tp::UniqueFd open_script(const std::string& path) {
    // Standard input is duplicated, so closing this source leaves descriptor 0 open. The copy
    // still shares its offset and status flags.
    tp::UniqueFd fd(path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : tp::retry_eintr([&] {
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }));
    if (!fd) {
        const int error = errno;
        throw PointdError(
            concat("cannot open the event script ", tp::escaped(path), ": ", errno_text(error)),
            error);
    }
    return fd;
}

} // namespace

ScriptSource::ScriptSource(std::string path, tp::UniqueFd fd)
    : m_path(std::move(path)), m_fd(std::move(fd)) {}

std::unique_ptr<ScriptSource> ScriptSource::open(const std::string& path) {
    // The constructor is private, so `std::make_unique` could not call it.
    std::unique_ptr<ScriptSource> source(new ScriptSource(path, open_script(path)));
    source->read_declarations();
    if (!touch_geometry(source->m_capabilities)) {
        throw PointdError("the event script " + tp::escaped(path) +
                          " declares no touchscreen: it needs abs ABS_X, abs ABS_Y and key "
                          "BTN_TOUCH, or abs ABS_MT_SLOT, ABS_MT_TRACKING_ID, "
                          "ABS_MT_POSITION_X and ABS_MT_POSITION_Y");
    }
    return source;
}

std::string ScriptSource::description() const {
    return "event script " + tp::escaped(m_path) + " (\"" + tp::escaped(m_capabilities.name) +
           "\")";
}

int ScriptSource::poll_fd() const {
    // poll() skips a negative descriptor. During a wait, input that is ready but not wanted yet
    // would otherwise wake the caller over and over, and so would a script at its end.
    return m_resume_at || m_end ? -1 : m_fd.get();
}

std::optional<TimePoint> ScriptSource::wake_time() const {
    // The parked statement is already in memory, where poll() cannot see it. The clock's zero lies
    // in the past, so the caller reads at once.
    if (m_first_event) {
        return TimePoint{};
    }
    return m_resume_at;
}

ScriptSource::Fill ScriptSource::fill(Blocking blocking) {
    if (m_end) {
        return Fill::end;
    }
    if (blocking == Blocking::no_wait) {
        pollfd ready{m_fd.get(), POLLIN, 0};
        const int rc = tp::retry_eintr([&] { return ::poll(&ready, 1, 0); });
        if (rc == 0) {
            return Fill::would_block;
        }
    }
    std::array<char, 4096> chunk{};
    const ssize_t n =
        tp::retry_eintr([&] { return ::read(m_fd.get(), chunk.data(), chunk.size()); });
    if (n < 0) {
        const int error = errno;
        // Another holder of a shared descriptor may have made it nonblocking, so an empty read is
        // no failure here.
        if (error == EAGAIN) {
            return Fill::would_block;
        }
        throw PointdError(
            concat("cannot read the event script ", tp::escaped(m_path), ": ", errno_text(error)),
            error);
    }
    if (n == 0) {
        // Also tells `take_line` that text left without a newline is now a whole line.
        m_end = true;
        return Fill::end;
    }
    m_buffer.append(chunk.data(), static_cast<std::size_t>(n));
    return Fill::more;
}

std::optional<std::string> ScriptSource::take_line() {
    const auto end = m_buffer.find('\n');
    if (end == std::string::npos) {
        if (m_buffer.size() > max_line_length) {
            // `parse` counts a line only when it gets it, so the one still being gathered is the
            // next number.
            throw PointdError(tp::escaped(m_path) + ":" + std::to_string(m_line_number + 1) +
                              ": line longer than 4096 bytes");
        }
        // An unfinished line stays in the buffer, since the rest of it may arrive with the next
        // read.
        if (!m_end || m_buffer.empty()) {
            return std::nullopt;
        }
    }
    std::string line = m_buffer.substr(0, end);
    // The last line may have no newline. Then `end + 1` would wrap to 0 and erase nothing, and the
    // same line would come back forever.
    m_buffer.erase(0, end == std::string::npos ? std::string::npos : end + 1);
    return line;
}

ScriptLine ScriptSource::parse(const std::string& line) {
    ++m_line_number;
    try {
        return parse_script_line(line);
    } catch (const ScriptError& error) {
        throw PointdError(tp::escaped(m_path) + ":" + std::to_string(m_line_number) + ": " +
                          error.what());
    }
}

void ScriptSource::read_declarations() {
    for (;;) {
        const auto text = take_line();
        if (!text) {
            // At the end with text still buffered, the loop goes round once more so that
            // `take_line` can give out the last line.
            if (fill(Blocking::wait) == Fill::end && m_buffer.empty()) {
                return;
            }
            continue;
        }
        ScriptLine line = parse(*text);
        if (std::holds_alternative<std::monostate>(line)) {
            continue;
        }
        if (!is_declaration(line)) {
            // This may be a wait as well as an event. It is kept because its line has already left
            // the buffer.
            m_first_event = std::move(line);
            return;
        }
        declare(m_capabilities, line);
    }
}

SourceStatus ScriptSource::read_events(TimePoint now, std::vector<InputEvent>& out) {
    for (;;) {
        if (m_resume_at) {
            // A call before the time is up, as when something else woke the caller, reads nothing
            // and keeps the wait.
            if (now < *m_resume_at) {
                return SourceStatus::open;
            }
            m_resume_at.reset();
        }
        ScriptLine line;
        if (m_first_event) {
            line = std::move(*m_first_event);
            m_first_event.reset();
        } else if (const auto text = take_line()) {
            line = parse(*text);
        } else {
            const Fill fill_result = fill(Blocking::no_wait);
            if (fill_result == Fill::would_block) {
                return SourceStatus::open;
            }
            if (fill_result == Fill::end && m_buffer.empty()) {
                return SourceStatus::gone;
            }
            continue;
        }
        if (const auto* event = std::get_if<InputEvent>(&line)) {
            out.push_back(*event);
        } else if (const auto* wait = std::get_if<ScriptWait>(&line)) {
            // The wait counts from this call, not from the previous deadline: a wait of 50 ms read
            // at 1060 ends at 1110, even if the one before it ended at 1050. A wait of 0 is over
            // on the next turn of this loop, within the same call.
            m_resume_at = now + wait->duration;
        } else if (is_declaration(line)) {
            throw PointdError(tp::escaped(m_path) + ":" + std::to_string(m_line_number) +
                              ": declarations must come before the first event");
        }
    }
}

} // namespace pointd
