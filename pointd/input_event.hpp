#pragma once
// One input event as the kernel's evdev interface delivers it (type, code,
// value), and the clock that the report logic runs on.
//
// The core of pointd takes these events and time points as plain values; it
// never reads a device or the system clock itself, so tests can feed it any
// sequence at any pace. Nothing here fails.

#include "tp/clock.hpp"

#include <cstdint>

namespace pointd {

struct InputEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

using Clock = tp::MonotonicClock;
using TimePoint = Clock::time_point;

} // namespace pointd
