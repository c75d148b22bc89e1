#pragma once
// Turns a touchscreen's event stream into the panel's state on the text grid:
// a `TouchTracker` follows the contacts and a `Calibration` puts the counted
// contact on a cell. A state comes out at the end of every frame, whether or
// not it changed; deciding what to report is the `ReportScheduler`'s work.
// Nothing here does I/O or fails; the calibration must be usable.

#include "pointd/device_capabilities.hpp"
#include "pointd/grid_mapping.hpp"
#include "pointd/input_event.hpp"
#include "pointd/touch_report.hpp"
#include "pointd/touch_tracker.hpp"

#include <optional>

namespace pointd {

class TouchMapper {
  public:
    TouchMapper(const TouchGeometry& geometry, const Calibration& calibration);

    // Takes one event; the panel's state when the event ends a frame.
    std::optional<PanelState> feed(const InputEvent& event);

    void reset() { m_tracker.reset(); }

  private:
    TouchTracker m_tracker;
    Calibration m_calibration;
};

} // namespace pointd
