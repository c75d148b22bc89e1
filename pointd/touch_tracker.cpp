/*
 * Folds events into stored contacts. `feed` passes each one to the handler for the device's
 * protocol, which only changes state, and returns true at the frame's end, when `contact` gives a
 * consistent answer. An ABS_MT_SLOT event chooses the slot that the following events change, so
 * events must be fed in the order they came.
 */
#include "pointd/touch_tracker.hpp"

#include <linux/input-event-codes.h>

#include <cstddef>

namespace pointd {

TouchTracker::TouchTracker(TouchProtocol protocol, int slots)
    : m_protocol(protocol),
      m_slots(protocol == TouchProtocol::multitouch_slots ? static_cast<std::size_t>(slots) : 0) {}

bool TouchTracker::feed(const InputEvent& event) {
    if (event.type == EV_SYN) {
        return event.code == SYN_REPORT;
    }
    if (m_protocol == TouchProtocol::single_touch) {
        feed_single(event);
    } else {
        feed_multi(event);
    }
    return false;
}

void TouchTracker::feed_single(const InputEvent& event) {
    if (event.type == EV_KEY && event.code == BTN_TOUCH) {
        m_touching = event.value != 0;
    } else if (event.type == EV_ABS && event.code == ABS_X) {
        m_point.x = event.value;
    } else if (event.type == EV_ABS && event.code == ABS_Y) {
        m_point.y = event.value;
    }
}

TouchTracker::Slot* TouchTracker::current_slot() {
    // The slot number is stored as the device sent it, so its range is checked here at each use.
    if (m_slot < 0 || static_cast<std::size_t>(m_slot) >= m_slots.size()) {
        return nullptr;
    }
    return &m_slots[static_cast<std::size_t>(m_slot)];
}

void TouchTracker::feed_multi(const InputEvent& event) {
    if (event.type != EV_ABS) {
        return;
    }
    if (event.code == ABS_MT_SLOT) {
        m_slot = event.value;
        return;
    }
    Slot* slot = current_slot();
    if (slot == nullptr) {
        return;
    }
    switch (event.code) {
    case ABS_MT_TRACKING_ID:
        // A repeated id keeps its order, so the finger keeps its rank. Id 5 followed by 6 without
        // a lift between them is a new contact and goes behind those already down.
        if (event.value != slot->tracking_id && event.value >= 0) {
            slot->order = m_next_order++;
        }
        slot->tracking_id = event.value < 0 ? -1 : event.value;
        break;
    case ABS_MT_POSITION_X:
        slot->point.x = event.value;
        break;
    case ABS_MT_POSITION_Y:
        slot->point.y = event.value;
        break;
    default:
        break;
    }
}

std::optional<TouchPoint> TouchTracker::contact() const {
    if (m_protocol == TouchProtocol::single_touch) {
        return m_touching ? std::optional<TouchPoint>(m_point) : std::nullopt;
    }
    const Slot* first = nullptr;
    for (const Slot& slot : m_slots) {
        // The lowest order is the oldest contact, whatever its slot: with order 3 in slot 0 and
        // order 2 in slot 1, slot 1 counts.
        if (slot.tracking_id >= 0 && (first == nullptr || slot.order < first->order)) {
            first = &slot;
        }
    }
    return first != nullptr ? std::optional<TouchPoint>(first->point) : std::nullopt;
}

void TouchTracker::reset() {
    // `m_next_order` runs on, since only the relation between orders matters.
    for (Slot& slot : m_slots) {
        slot = Slot{};
    }
    m_slot = 0;
    m_touching = false;
    m_point = TouchPoint{};
}

} // namespace pointd
