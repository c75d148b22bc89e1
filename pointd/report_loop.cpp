/*
 * Carries touches from an event source to the FIFO until a stop signal comes. Events go through
 * the mapper, which yields panel states; the scheduler holds the latest state and decides when a
 * report is due, and the FIFO takes the line. One thread does all this around a single poll, whose
 * timeout covers the scheduler, the source and the next attempt to reopen. When the source is
 * lost, its mapper goes with it, while the scheduler and the FIFO carry on.
 */
#include "pointd/report_loop.hpp"

#include "pointd/errors.hpp"
#include "pointd/touch_mapper.hpp"
#include "tp/clock.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <poll.h>

namespace pointd {

// A calibration from the settings replaces the device's ranges completely; the adjustments are
// then applied to whichever was taken.
Calibration calibration_for(const MappingSettings& settings, const TouchGeometry& geometry) {
    const Calibration base =
        settings.calibration.value_or(calibration_from_axes(geometry.x, geometry.y));
    return adjusted(base, settings.adjustments);
}

namespace {

std::string signal_name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

// Keeps references to the opener, settings, FIFO, stop signals and log, so these must outlive the
// loop. The source and the mapper belong together: feeding events needs the mapper, and the mapper
// is built from that source's geometry.
class ReportLoop {
  public:
    ReportLoop(const SourceOpener& reopen, const LoopSettings& settings, FifoWriter& fifo,
               StopSignals& stop, std::ostream& log)
        : m_reopen(reopen), m_settings(settings), m_fifo(fifo), m_stop(stop), m_log(log),
          m_scheduler(settings.timing) {}

    int run(std::unique_ptr<EventSource> source);

  private:
    void use_source(std::unique_ptr<EventSource> source);
    void lose_source(TimePoint now, const std::string& why);
    void feed(const std::vector<InputEvent>& events, TimePoint now);
    void read_source(TimePoint now);
    void try_reopen(TimePoint now);
    void status(const std::string& text) const;
    void write_due_report(TimePoint now);
    int poll_timeout(TimePoint now) const;

    const SourceOpener& m_reopen;
    const LoopSettings& m_settings;
    FifoWriter& m_fifo;
    StopSignals& m_stop;
    std::ostream& m_log;
    ReportScheduler m_scheduler;
    std::unique_ptr<EventSource> m_source;
    std::optional<TouchMapper> m_mapper;
    std::optional<TimePoint> m_reopen_at;
    std::vector<InputEvent> m_events;
};

void ReportLoop::status(const std::string& text) const {
    if (m_settings.on_status) {
        m_settings.on_status(text);
    }
}

void ReportLoop::use_source(std::unique_ptr<EventSource> source) {
    const auto geometry = touch_geometry(source->capabilities());
    // Tested before any member changes, so a device that is refused leaves the loop without a
    // source, as it was.
    if (!geometry) {
        throw PointdError(source->description() + " is not a touchscreen");
    }
    m_mapper.emplace(*geometry, calibration_for(m_settings.mapping, *geometry));
    m_source = std::move(source);
    status("writing touch reports of " + m_source->description() + " to " + m_fifo.path());
    // The state found on opening takes the same path as later events; the mapper must be in place
    // by now.
    feed(m_source->initial_state(), Clock::now());
}

// The messages need the source's description, so they are written before the source is dropped.
void ReportLoop::lose_source(TimePoint now, const std::string& why) {
    m_log << "pointd: " << m_source->description() << " " << why << "; reporting \"0\"";
    m_log << (m_reopen ? " until it is back\n" : "\n");
    status(m_source->description() + " " + why + (m_reopen ? "; waiting for it" : "") +
           ", reporting \"0\" to " + m_fifo.path());
    m_source.reset();
    m_mapper.reset();
    // Replaces the last touch, which would otherwise stay the current state with no source left to
    // lift it.
    m_scheduler.set_state(PanelState{});
    // Without an opener no new attempt is set, and the loop goes on without a source until a stop
    // signal.
    if (m_reopen) {
        m_reopen_at = now + m_settings.reopen_interval;
    }
}

// Each frame's state is offered to the reader as it comes: a tap whose touch
// and lift arrive in one read is still delivered when the reader is waiting.
void ReportLoop::feed(const std::vector<InputEvent>& events, TimePoint now) {
    for (const InputEvent& event : events) {
        // The mapper gives a state only for some events; the others just change what it holds
        // inside.
        if (const auto state = m_mapper->feed(event)) {
            m_scheduler.set_state(*state);
            write_due_report(now);
        }
    }
}

void ReportLoop::read_source(TimePoint now) {
    m_events.clear();
    const SourceStatus status = m_source->read_events(now, m_events);
    // Events that arrived together with the loss are handled first, since lose_source removes the
    // mapper they need.
    feed(m_events, now);
    if (status == SourceStatus::gone) {
        lose_source(now, "has gone");
    }
}

void ReportLoop::try_reopen(TimePoint now) {
    // Cleared first, so after a success no old time is left to wake the poll.
    m_reopen_at.reset();
    try {
        use_source(m_reopen());
        m_log << "pointd: reading " << m_source->description() << " again\n";
    } catch (const PointdError&) {
        // A failed attempt is not logged, as it may repeat at each interval; the next one is
        // counted from this attempt.
        m_reopen_at = now + m_settings.reopen_interval;
    }
}

void ReportLoop::write_due_report(TimePoint now) {
    // Asked first, so the FIFO is queried only when there is something to report.
    if (!m_scheduler.report_due(now)) {
        return;
    }
    const Reader reader = m_fifo.reader_behind() ? Reader::behind : Reader::caught_up;
    if (const auto line = m_scheduler.take_report(now, reader)) {
        if (!m_fifo.write_report(*line)) {
            // The line was already taken from the scheduler, so it has to be told that the pipe
            // was full and the line did not go out.
            m_scheduler.report_not_written(now);
        }
    }
}

int ReportLoop::poll_timeout(TimePoint now) const {
    std::optional<TimePoint> wake = m_scheduler.next_deadline(now);
    auto earliest = [&](const std::optional<TimePoint>& other) {
        // An empty optional compares as less than any time, so without the test for an empty wake
        // the first time would never be taken. With deadlines 20 ms and 1000 ms ahead, 20 ms is
        // kept.
        if (other && (!wake || *other < wake)) {
            wake = other;
        }
    };
    earliest(m_reopen_at);
    if (m_source) {
        earliest(m_source->wake_time());
    }
    if (!wake) {
        // With no time to wait for, poll sleeps until a descriptor is ready.
        return -1;
    }
    return tp::poll_timeout(*wake - now, std::chrono::milliseconds(60000));
}

int ReportLoop::run(std::unique_ptr<EventSource> source) {
    if (source) {
        use_source(std::move(source));
    } else {
        status("waiting for a touchscreen, reporting \"0\" to " + m_fifo.path());
        // The caller has already tried to open the device, so the first new attempt comes one
        // interval later.
        m_reopen_at = Clock::now() + m_settings.reopen_interval;
    }
    for (;;) {
        TimePoint now = Clock::now();
        // Run on each pass, because a report can fall due through time alone, without a new event.
        write_due_report(now);
        // poll ignores an entry whose descriptor is -1, so the second place stays quiet while
        // there is no source.
        std::array<pollfd, 2> fds{{{m_stop.fd(), POLLIN, 0}, {-1, POLLIN, 0}}};
        if (m_source) {
            fds[1].fd = m_source->poll_fd();
        }
        if (::poll(fds.data(), fds.size(), poll_timeout(now)) < 0) {
            // An interrupted poll is no failure; the pass goes on with a fresh look at the clock.
            if (const int error = errno; error != EINTR) {
                throw PointdError(concat("poll failed: ", errno_text(error)), error);
            }
        }
        // Stop signals come before the source, so a steady stream of events cannot delay the end.
        if (fds[0].revents != 0) {
            if (const auto signal = m_stop.take()) {
                m_log << "pointd: stopping on " << signal_name(*signal) << "\n";
                return 0;
            }
        }
        // The poll may have slept for long, so the time from before it is out of date.
        now = Clock::now();
        if (m_source) {
            const auto wake = m_source->wake_time();
            // Any returned flag counts, including the hang-up and error flags that poll sets
            // unasked, so that read_events gets to see the loss. A source may also be due by its
            // own clock while its descriptor is silent.
            if (fds[1].revents != 0 || (wake && *wake <= now)) {
                read_source(now);
            }
        } else if (m_reopen_at && *m_reopen_at <= now) {
            try_reopen(now);
        }
    }
}

} // namespace

// Returns 0 after a stop signal; errors that the loop does not handle leave as exceptions. An
// empty source means that the loop starts by waiting, and an empty opener that a lost source is
// not replaced.
int run_report_loop(std::unique_ptr<EventSource> source, const SourceOpener& reopen,
                    const LoopSettings& settings, FifoWriter& fifo, StopSignals& stop,
                    std::ostream& log) {
    ReportLoop loop(reopen, settings, fifo, stop, log);
    return loop.run(std::move(source));
}

} // namespace pointd
