/*
 * Asks the tracker for its contact only once a frame has ended, so a new x paired with an old y
 * never reaches the grid.
 */
#include "pointd/touch_mapper.hpp"

namespace pointd {

TouchMapper::TouchMapper(const TouchGeometry& geometry, const Calibration& calibration)
    : m_tracker(geometry.protocol, geometry.slots), m_calibration(calibration) {}

std::optional<PanelState> TouchMapper::feed(const InputEvent& event) {
    if (!m_tracker.feed(event)) {
        return std::nullopt;
    }
    const auto contact = m_tracker.contact();
    if (!contact) {
        // A result that holds a released panel, unlike the empty result above, which means the
        // frame is still open.
        return PanelState{};
    }
    return PanelState{map_to_cell(m_calibration, *contact)};
}

} // namespace pointd
