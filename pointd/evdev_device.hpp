#pragma once
// One evdev input device opened through libevdev: its capabilities, its
// present state, and its events with SYN_DROPPED handled.
//
// `EvdevDevice::open` opens the path read-only and non-blocking and fails with
// a `PointdError` when the path cannot be opened or is no input event device.
// `read_events` drains what libevdev has: after a SYN_DROPPED it passes the
// SYN_DROPPED on and then reads libevdev's resynchronising events (the
// difference between the state it had and the device's present state, ended
// by a SYN_REPORT), as libevdev documents. ENODEV, or any other read
// failure, means the device has gone (unplugged): `gone`, and the reason is
// kept for the message. `grab` takes the device for this process alone.

#include "pointd/event_source.hpp"
#include "tp/unique_fd.hpp"

#include <memory>

struct libevdev;

namespace pointd {

// What libevdev says the device can report.
DeviceCapabilities capabilities_of(const libevdev* device);

class EvdevDevice final : public EventSource {
  public:
    static std::unique_ptr<EvdevDevice> open(const std::string& path);
    ~EvdevDevice() override;

    void grab();
    const std::string& path() const { return m_path; }
    // Why the last `read_events` found the device gone.
    int gone_reason() const { return m_gone_reason; }

    const DeviceCapabilities& capabilities() const override { return m_capabilities; }
    std::string description() const override;
    std::vector<InputEvent> initial_state() const override;
    int poll_fd() const override { return m_fd.get(); }
    std::optional<TimePoint> wake_time() const override { return std::nullopt; }
    SourceStatus read_events(TimePoint now, std::vector<InputEvent>& out) override;

  private:
    struct LibevdevFree {
        void operator()(libevdev* device) const;
    };

    EvdevDevice(std::string path, tp::UniqueFd fd, libevdev* device);

    std::string m_path;
    tp::UniqueFd m_fd;
    std::unique_ptr<libevdev, LibevdevFree> m_device;
    DeviceCapabilities m_capabilities;
    int m_gone_reason = 0;
};

} // namespace pointd
