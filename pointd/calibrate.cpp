/*
 * Leads the user through the marks and turns the touches into a calibration file. run_calibration
 * checks the file and the device first, then one TouchCollector serves all the marks, so queued
 * events and the state of the contact carry over from one to the next. The collector alternates
 * between taking queued events and polling for more until a touch ends, a stop signal comes or the
 * device goes. ScreenGuard's block ends before the fit, so what the fit and the write report comes
 * after the console is cleared.
 */
#include "pointd/calibrate.hpp"

#include "pointd/calibration_file.hpp"
#include "pointd/calibration_fit.hpp"
#include "pointd/calibration_screen.hpp"
#include "pointd/errors.hpp"
#include "pointd/file_io.hpp"
#include "pointd/touch_tracker.hpp"
#include "tp/clock.hpp"
#include "tp/escaped_bytes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <poll.h>

namespace pointd {
namespace {

enum class Wait { touched, stopped, gone };

// Waits for one touch and gives its average position. Events that arrive
// after a touch has ended wait for the next mark.
class TouchCollector {
  public:
    TouchCollector(EventSource& source, StopSignals& stop, const TouchGeometry& geometry)
        : m_source(source), m_stop(stop), m_tracker(geometry.protocol, geometry.slots) {
        for (const InputEvent& event : source.initial_state()) {
            m_tracker.feed(event);
        }
        // The touch-down of a finger already on the panel was not seen, so its samples are skipped
        // until the first lift.
        m_lift_first = m_tracker.contact().has_value();
    }

    Wait collect(TouchPoint& average);

  private:
    // Reads more events into the queue; false when a stop signal came.
    bool read_more();
    // Takes queued events up to the end of a touch; true when one ended.
    bool take_events();

    EventSource& m_source;
    StopSignals& m_stop;
    TouchTracker m_tracker;
    bool m_lift_first = false;
    bool m_gone = false;
    double m_sum_x = 0;
    double m_sum_y = 0;
    long m_frames = 0;
    std::deque<InputEvent> m_queue;
    std::vector<InputEvent> m_events;
};

bool TouchCollector::read_more() {
    const TimePoint now = Clock::now();
    // Without a wake time the poll has no time limit.
    int timeout = -1;
    if (const auto wake = m_source.wake_time()) {
        timeout = tp::poll_timeout(*wake - now, std::chrono::milliseconds(60000));
    }
    std::array<pollfd, 2> fds{{{m_stop.fd(), POLLIN, 0}, {m_source.poll_fd(), POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
        if (const int error = errno; error != EINTR) {
            throw PointdError(concat("poll failed: ", errno_text(error)), error);
        }
    }
    // Looked at before the device, so a stop signal wins over events that came in the same poll.
    if (fds[0].revents != 0 && m_stop.take()) {
        return false;
    }
    m_events.clear();
    // Read whatever poll reported, since a timeout at the source's wake time has to reach it too.
    m_gone = m_source.read_events(Clock::now(), m_events) == SourceStatus::gone;
    m_queue.insert(m_queue.end(), m_events.begin(), m_events.end());
    return true;
}

bool TouchCollector::take_events() {
    while (!m_queue.empty()) {
        const InputEvent event = m_queue.front();
        m_queue.pop_front();
        if (!m_tracker.feed(event)) {
            continue;
        }
        const auto contact = m_tracker.contact();
        if (!contact) {
            m_lift_first = false;
            // No frames means that the lift ended a contact being skipped, or that nothing was
            // down, so it does not count as a touch.
            if (m_frames > 0) {
                return true;
            }
        } else if (!m_lift_first) {
            m_sum_x += contact->x;
            m_sum_y += contact->y;
            ++m_frames;
        }
    }
    return false;
}

Wait TouchCollector::collect(TouchPoint& average) {
    // The sums start afresh for each mark, while the queue and m_lift_first stay as they are.
    m_sum_x = m_sum_y = 0;
    m_frames = 0;
    for (;;) {
        if (take_events()) {
            // Not zero here, because take_events returns true only after at least one frame. X
            // readings 100, 101 and 103 average 101.33 and give 101.
            const auto frames = static_cast<double>(m_frames);
            average = TouchPoint{static_cast<std::int32_t>(std::lround(m_sum_x / frames)),
                                 static_cast<std::int32_t>(std::lround(m_sum_y / frames))};
            return Wait::touched;
        }
        // Tested after the queue is drained, so a touch completed by the device's last events
        // still counts; half a touch is dropped.
        if (m_gone) {
            return Wait::gone;
        }
        if (!read_more()) {
            return Wait::stopped;
        }
    }
}

// Clears the console on every way out of the calibration.
class ScreenGuard {
  public:
    explicit ScreenGuard(std::ostream& screen) : m_screen(screen) {}
    ~ScreenGuard() { m_screen << calibration_screen_end() << std::flush; }
    ScreenGuard(const ScreenGuard&) = delete;
    ScreenGuard& operator=(const ScreenGuard&) = delete;

  private:
    std::ostream& m_screen;
};

} // namespace

int run_calibration(EventSource& source, const std::string& file, StopSignals& stop,
                    std::ostream& screen, std::ostream& log) {
    // Four touches for a file that cannot be written are four touches lost.
    check_writable(file);
    const auto geometry = touch_geometry(source.capabilities());
    if (!geometry) {
        throw PointdError(source.description() + " is not a touchscreen");
    }
    TouchCollector collector(source, stop, *geometry);
    std::array<TouchPoint, 4> touches{};
    {
        ScreenGuard guard(screen);
        for (std::size_t i = 0; i < touches.size(); ++i) {
            screen << calibration_screen(i) << std::flush;
            const Wait wait = collector.collect(touches[i]);
            if (wait == Wait::stopped) {
                log << "pointd: calibration cancelled; " << tp::escaped(file) << " is unchanged\n";
                return 1;
            }
            if (wait == Wait::gone) {
                log << "pointd: " << source.description() << " has gone; " << tp::escaped(file)
                    << " is unchanged\n";
                return 1;
            }
        }
    }
    Calibration calibration;
    try {
        calibration = fit_calibration(touches, geometry->x, geometry->y);
    } catch (const CalibrationFitError& error) {
        log << "pointd: " << error.what() << "; touch each mark itself and calibrate again ("
            << tp::escaped(file) << " is unchanged)\n";
        return 1;
    }
    // Comes last, once all touches have fitted; if it throws, the exception passes to the caller
    // and no success is logged.
    write_file_atomically(file, format_calibration(calibration, source.capabilities().name));
    log << "pointd: calibration written to " << tp::escaped(file) << "\n";
    return 0;
}

} // namespace pointd
