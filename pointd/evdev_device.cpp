#include "pointd/evdev_device.hpp"
#include "tp/retry_eintr.hpp"

#include "pointd/errors.hpp"
#include "tp/escaped_bytes.hpp"

#include <fcntl.h>
#include <libevdev/libevdev.h>

namespace pointd {
namespace {

std::optional<AxisRange> axis_of(const libevdev* device, unsigned code) {
    const input_absinfo* info = libevdev_get_abs_info(device, code);
    if (!libevdev_has_event_code(device, EV_ABS, code) || info == nullptr) {
        return std::nullopt;
    }
    return AxisRange{info->minimum, info->maximum};
}

// Drops the kernel's timestamp; only type, code and value go on.
InputEvent event_of(const input_event& ev) {
    return InputEvent{ev.type, ev.code, ev.value};
}

InputEvent abs_event(unsigned code, int value) {
    return InputEvent{EV_ABS, static_cast<std::uint16_t>(code), value};
}

} // namespace

DeviceCapabilities capabilities_of(const libevdev* device) {
    DeviceCapabilities caps;
    const char* name = libevdev_get_name(device);
    // Building a std::string from a null pointer is undefined, so a missing name becomes an empty
    // one.
    caps.name = name != nullptr ? name : "";
    caps.abs_x = axis_of(device, ABS_X);
    caps.abs_y = axis_of(device, ABS_Y);
    caps.btn_touch = libevdev_has_event_code(device, EV_KEY, BTN_TOUCH) != 0;
    caps.mt_slot = axis_of(device, ABS_MT_SLOT);
    caps.mt_x = axis_of(device, ABS_MT_POSITION_X);
    caps.mt_y = axis_of(device, ABS_MT_POSITION_Y);
    caps.mt_tracking_id = libevdev_has_event_code(device, EV_ABS, ABS_MT_TRACKING_ID) != 0;
    caps.pointer_property = libevdev_has_property(device, INPUT_PROP_POINTER) != 0;
    return caps;
}

void EvdevDevice::LibevdevFree::operator()(libevdev* device) const {
    libevdev_free(device);
}

// Members are initialised in the order the class declares them, so `m_device` already owns the
// handle if reading the capabilities throws. Destruction runs the other way and frees the handle
// before the descriptor closes.
EvdevDevice::EvdevDevice(std::string path, tp::UniqueFd fd, libevdev* device)
    : m_path(std::move(path)), m_fd(std::move(fd)), m_device(device),
      m_capabilities(capabilities_of(device)) {}

EvdevDevice::~EvdevDevice() = default;

std::unique_ptr<EvdevDevice> EvdevDevice::open(const std::string& path) {
    tp::UniqueFd fd(
        tp::retry_eintr([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd) {
        const int error = errno;
        throw PointdError(concat("cannot open ", tp::escaped(path), ": ", errno_text(error)),
                          error);
    }
    libevdev* device = nullptr;
    const int rc = libevdev_new_from_fd(fd.get(), &device);
    if (rc < 0) {
        throw PointdError(
            concat(tp::escaped(path), " is not an input event device (", errno_text(-rc), ")"),
            -rc);
    }
    return std::unique_ptr<EvdevDevice>(new EvdevDevice(path, std::move(fd), device));
}

void EvdevDevice::grab() {
    const int rc = libevdev_grab(m_device.get(), LIBEVDEV_GRAB);
    if (rc < 0) {
        throw PointdError(concat("cannot grab ", tp::escaped(m_path), ": ", errno_text(-rc)), -rc);
    }
}

std::string EvdevDevice::description() const {
    return tp::escaped(m_path) + " (\"" + tp::escaped(m_capabilities.name) + "\")";
}

std::vector<InputEvent> EvdevDevice::initial_state() const {
    const libevdev* device = m_device.get();
    std::vector<InputEvent> events;
    const int slots = libevdev_get_num_slots(device);
    if (slots > 0) {
        // Each slot is selected before its values, and the position precedes the tracking ID, so a
        // contact's place is known when the contact appears.
        for (int slot = 0; slot < slots && slot < max_touch_slots; ++slot) {
            const auto s = static_cast<unsigned>(slot);
            events.push_back(abs_event(ABS_MT_SLOT, slot));
            events.push_back(abs_event(ABS_MT_POSITION_X,
                                       libevdev_get_slot_value(device, s, ABS_MT_POSITION_X)));
            events.push_back(abs_event(ABS_MT_POSITION_Y,
                                       libevdev_get_slot_value(device, s, ABS_MT_POSITION_Y)));
            events.push_back(abs_event(ABS_MT_TRACKING_ID,
                                       libevdev_get_slot_value(device, s, ABS_MT_TRACKING_ID)));
        }
        // Selects the device's own current slot again. The kernel sends ABS_MT_SLOT only when the
        // slot changes, so the next events would otherwise be credited to the last slot replayed.
        events.push_back(abs_event(ABS_MT_SLOT, libevdev_get_current_slot(device)));
    }
    // libevdev gives 0 for a code the device lacks, so these can be sent for a pure multitouch
    // device too.
    events.push_back(abs_event(ABS_X, libevdev_get_event_value(device, EV_ABS, ABS_X)));
    events.push_back(abs_event(ABS_Y, libevdev_get_event_value(device, EV_ABS, ABS_Y)));
    events.push_back(
        InputEvent{EV_KEY, BTN_TOUCH, libevdev_get_event_value(device, EV_KEY, BTN_TOUCH)});
    // Closes the replay as one complete frame.
    events.push_back(InputEvent{EV_SYN, SYN_REPORT, 0});
    return events;
}

// Appends to `out` without clearing it, and events read before a failure stay there even when the
// result is `gone`.
SourceStatus EvdevDevice::read_events(TimePoint, std::vector<InputEvent>& out) {
    input_event ev{};
    for (;;) {
        int rc = libevdev_next_event(m_device.get(), LIBEVDEV_READ_FLAG_NORMAL, &ev);
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            // ev is the SYN_DROPPED; the state's difference follows in sync mode.
            out.push_back(event_of(ev));
            // Sync mode must be drained before normal reading resumes, or part of the state
            // difference would be lost. A result other than -EAGAIN goes on to the checks below.
            while ((rc = libevdev_next_event(m_device.get(), LIBEVDEV_READ_FLAG_SYNC, &ev)) ==
                   LIBEVDEV_READ_STATUS_SYNC) {
                out.push_back(event_of(ev));
            }
            if (rc == -EAGAIN) {
                continue; // the resync is complete; normal events may follow
            }
        } else if (rc == LIBEVDEV_READ_STATUS_SUCCESS) {
            out.push_back(event_of(ev));
            continue;
        }
        // The descriptor is non-blocking, so this means that nothing more is waiting for now.
        if (rc == -EAGAIN) {
            return SourceStatus::open;
        }
        if (rc == -EINTR) {
            continue;
        }
        m_gone_reason = -rc;
        return SourceStatus::gone;
    }
}

} // namespace pointd
