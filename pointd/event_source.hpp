#pragma once
// Where pointd's input events come from: a touchscreen through libevdev, or
// an event script for tests. The report loop and the calibration wait on
// `poll_fd()` (or until `wake_time()`), then call `read_events`, which never
// blocks. A source that reports `gone` delivers nothing more: the device was
// unplugged or the script ended. Faults that are not a lost device throw
// `PointdError`.

#include "pointd/device_capabilities.hpp"
#include "pointd/input_event.hpp"

#include <optional>
#include <string>
#include <vector>

namespace pointd {

enum class SourceStatus { open, gone };

class EventSource {
  public:
    virtual ~EventSource() = default;

    virtual const DeviceCapabilities& capabilities() const = 0;
    // "/dev/input/event5 ("eGalax Touch")" and the like, for messages.
    virtual std::string description() const = 0;

    // Events that bring a fresh tracker to the device's present state (a
    // finger already on the panel when the device was opened).
    virtual std::vector<InputEvent> initial_state() const = 0;

    // The descriptor to wait on, or -1 when there is none to wait on now.
    virtual int poll_fd() const = 0;
    // When to call `read_events` without the descriptor becoming ready.
    virtual std::optional<TimePoint> wake_time() const = 0;

    // Appends every event available now to `out`.
    virtual SourceStatus read_events(TimePoint now, std::vector<InputEvent>& out) = 0;
};

} // namespace pointd
