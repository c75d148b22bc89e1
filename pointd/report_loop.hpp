#pragma once
// pointd's main loop: events from the source go through the `TouchMapper` to
// the `ReportScheduler`, whose reports go to the FIFO while the terminal has
// taken the previous one. Each frame's state is offered to the FIFO as it
// comes, so a tap whose touch and lift are read together still reaches a
// terminal that is waiting for it.
//
// The loop sleeps in poll() on the source, the stop signals and the next
// report deadline. When the source goes away (unplugged device, ended
// script), the panel counts as released: "0" goes on being reported, the
// FIFO stays open, and every `reopen_interval` the loop tries `reopen` (a
// device found again is used as it is then, a finger already on it
// included). A stop signal ends the loop with status 0. FIFO failures throw
// `PointdError`. Without a source at the start (a device that is not there
// yet), the loop begins as after a loss: "0" and a reopen every interval.
//
// `on_status`, when set, hears what the loop is doing, in one line, each
// time that changes (the service manager's status, service_notify.hpp).

#include "pointd/event_source.hpp"
#include "pointd/fifo_writer.hpp"
#include "pointd/grid_mapping.hpp"
#include "pointd/report_scheduler.hpp"
#include "pointd/stop_signals.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace pointd {

// How touches go on the grid: a calibration file's, or else the device's
// axis ranges; the adjustments apply on top of either.
struct MappingSettings {
    std::optional<Calibration> calibration;
    AxisAdjustments adjustments;
};

Calibration calibration_for(const MappingSettings& settings, const TouchGeometry& geometry);

struct LoopSettings {
    MappingSettings mapping;
    ReportTiming timing;
    std::chrono::milliseconds reopen_interval{1000};
    std::function<void(const std::string&)> on_status{};
};

// Finds the device again; throws `PointdError` while it is not there. An
// empty opener means the source never comes back.
using SourceOpener = std::function<std::unique_ptr<EventSource>()>;

int run_report_loop(std::unique_ptr<EventSource> source, const SourceOpener& reopen,
                    const LoopSettings& settings, FifoWriter& fifo, StopSignals& stop,
                    std::ostream& log);

} // namespace pointd
