/*
 * Shows touches live on a drawing of the keypad until a key or a stop signal ends it.
 * `run_touch_view` sends the source's events through a `TouchMapper`, turns each frame's state
 * into report text, and redraws the whole screen each time round its loop. The marks and the
 * latest line are kept apart from the source, so they stay on view after it has gone.
 */
#include "pointd/touch_view.hpp"

#include "pointd/errors.hpp"
#include "pointd/touch_mapper.hpp"
#include "pointd/touch_report.hpp"
#include "touchpanel/keypad_cells.hpp"
#include "tp/clock.hpp"
#include "tp/keyboard_mode.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pointd {

namespace {

// The touches kept marked on the view.
constexpr std::size_t max_marks = 40;

// Hides the cursor for as long as it lives, then clears the screen and shows the cursor again,
// whether the view returns or throws. The stream must outlive it.
class ScreenGuard {
  public:
    explicit ScreenGuard(std::ostream& screen) : m_screen(screen) { m_screen << "\x1b[?25l"; }
    ~ScreenGuard() { m_screen << "\x1b[H\x1b[2J\x1b[?25h" << std::flush; }
    ScreenGuard(const ScreenGuard&) = delete;
    ScreenGuard& operator=(const ScreenGuard&) = delete;

  private:
    std::ostream& m_screen;
};

void draw(std::ostream& screen, const std::vector<std::string>& rows) {
    screen << "\x1b[H\x1b[2J";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Terminal rows count from 1, so index 0 goes to row 1. Placing the cursor for each row
        // needs no newline, which could scroll a full screen.
        screen << "\x1b[" << i + 1 << ";1H" << rows[i];
    }
    screen << std::flush;
}

} // namespace

std::string describe_report(const std::string& report) {
    const auto cell = tp::report_cell(report);
    if (!cell) {
        return report + ": released";
    }
    const tp::KeyArea* area = tp::key_area_at(*cell);
    return report + ": column " + std::to_string(cell->column) + ", row " +
           std::to_string(cell->row) + " gives " +
           (area != nullptr ? std::string("the key ") + area->key : std::string("no key"));
}

std::vector<std::string> touch_view_rows(const std::vector<Cell>& touches,
                                         const std::string& latest) {
    std::vector<tp::Cell> marks;
    for (const Cell& touch : touches) {
        marks.push_back(tp::Cell{touch.column, touch.row});
    }
    std::vector<std::string> rows = tp::keypad_rows(marks);
    // The first two rows are overwritten, marks included, so `keypad_rows` must give at least two.
    rows[0] = "pointd --test: touch the panel; '*' marks each touch.  Any key ends.";
    // Cut so that a long device description does not run on into the row below on an 80-column
    // screen.
    rows[1] = latest.substr(0, 80);
    return rows;
}

int run_touch_view(EventSource& source, const MappingSettings& mapping, StopSignals& stop,
                   int keyboard_fd, std::ostream& screen) {
    const auto geometry = touch_geometry(source.capabilities());
    if (!geometry) {
        throw PointdError(source.description() + " is not a touchscreen");
    }
    TouchMapper mapper(*geometry, calibration_for(mapping, *geometry));
    // Set up only after the checks above, so a source that is no touchscreen leaves the terminal
    // untouched. The guard is destroyed before the keyboard object, being declared after it.
    const tp::KeyboardMode keyboard(keyboard_fd);
    const ScreenGuard guard(screen);
    std::vector<Cell> touches;
    std::string latest = "reading " + source.description();
    std::string last_report;
    bool open = true;
    auto feed = [&](const std::vector<InputEvent>& events) {
        for (const InputEvent& event : events) {
            const auto state = mapper.feed(event);
            if (!state) {
                continue;
            }
            const std::string report = touch_report(*state);
            // Frames that stay within one cell give the same text and are dropped. A second tap on
            // the same cell is marked again, because the "0" between them changed `last_report`.
            if (report == last_report) {
                continue;
            }
            last_report = report;
            latest = describe_report(report);
            if (*state) {
                // The first star opens the mapper's result, the second the panel state, which
                // holds a cell here.
                touches.push_back(**state);
                if (touches.size() > max_marks) {
                    // The oldest mark makes room: the 41st touch removes the first.
                    touches.erase(touches.begin());
                }
            }
        }
    };
    // Fed before the first draw, so a touch the source already knows of is on the view from the
    // start.
    feed(source.initial_state());
    std::vector<InputEvent> events;
    for (;;) {
        draw(screen, touch_view_rows(touches, latest));
        // A descriptor of -1 is skipped by poll() but keeps its place, so the indexes below hold
        // after the source has gone.
        std::array<pollfd, 3> fds{{{stop.fd(), POLLIN, 0},
                                   {keyboard_fd, POLLIN, 0},
                                   {open ? source.poll_fd() : -1, POLLIN, 0}}};
        int timeout = -1;
        if (const auto wake = open ? source.wake_time() : std::nullopt) {
            timeout = tp::poll_timeout(*wake - Clock::now(), std::chrono::milliseconds(60000));
        }
        // An interrupted poll leaves `revents` at zero, so the descriptor tests below find nothing
        // and the loop goes round again.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            throw PointdError(concat("poll failed: ", errno_text(errno)), errno);
        }
        if (fds[0].revents != 0 && stop.take()) {
            return 0;
        }
        if (fds[1].revents != 0) {
            // A key, or the keyboard's end: either ends the view.
            char key = 0;
            (void)!::read(keyboard_fd, &key, 1);
            return 0;
        }
        if (!open) {
            continue;
        }
        // A source can be due with no descriptor ready, as when a script's wait runs out, so its
        // wake time is checked again after the sleep.
        const auto wake = source.wake_time();
        if (fds[2].revents != 0 || (wake && *wake <= Clock::now())) {
            events.clear();
            const SourceStatus status = source.read_events(Clock::now(), events);
            // Events read along with the loss are still marked; the message about the loss then
            // replaces their line.
            feed(events);
            if (status == SourceStatus::gone) {
                open = false;
                latest = source.description() + " has gone; any key ends";
            }
        }
    }
}

} // namespace pointd
