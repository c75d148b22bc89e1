#pragma once
// Follows the contacts on a touchscreen from its evdev events and tells, at
// the end of every frame (SYN_REPORT), whether the panel is touched and where,
// in the device's own units.
//
// Single touch: BTN_TOUCH says whether the panel is touched, ABS_X and ABS_Y
// where. Multitouch slots: a slot holds a contact while its ABS_MT_TRACKING_ID
// is not -1; the contact that counts is the one that went down first among
// those still down, so a second finger does not move the report, and the
// panel is released only when the last contact lifts. A new tracking id in a
// slot is a new contact. Position updates to a slot without a contact are
// kept but make no contact (libevdev sends such updates while resynchronising).
//
// SYN_DROPPED needs no action here: the device layer follows it with the
// resynchronising events libevdev makes from the device's present state, and
// the SYN_REPORT that ends them gives the true state. Events in a half frame
// before the drop change the state but are reported only with that SYN_REPORT.
// Slot numbers outside the followed range select no slot; their events are
// ignored until a valid slot is selected. Nothing here fails.

#include "pointd/device_capabilities.hpp"
#include "pointd/input_event.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace pointd {

struct TouchPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;

    friend bool operator==(const TouchPoint&, const TouchPoint&) = default;
};

class TouchTracker {
  public:
    TouchTracker(TouchProtocol protocol, int slots);

    // Takes one event; true when it ends a frame, after which `contact()` is
    // the panel's state as of that frame.
    bool feed(const InputEvent& event);

    // The counted contact's position, or nothing while the panel is released.
    std::optional<TouchPoint> contact() const;

    // Forgets every contact, as when the device has gone away.
    void reset();

  private:
    struct Slot {
        std::int32_t tracking_id = -1;
        TouchPoint point;
        std::uint64_t order = 0;
    };

    void feed_single(const InputEvent& event);
    void feed_multi(const InputEvent& event);
    Slot* current_slot();

    TouchProtocol m_protocol;
    std::vector<Slot> m_slots;
    int m_slot = 0;
    std::uint64_t m_next_order = 1;
    bool m_touching = false;
    TouchPoint m_point;
};

} // namespace pointd
