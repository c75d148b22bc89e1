#pragma once
// What an input device can report, and whether pointd can use it as a
// touchscreen.
//
// The device layer fills a `DeviceCapabilities` from libevdev (or a test
// script declares one); the functions here decide, without any I/O, whether
// the device is a touchscreen and how its touches arrive:
// - multitouch slots (ABS_MT_SLOT with ABS_MT_TRACKING_ID and
//   ABS_MT_POSITION_X/Y): the slots are read, the plain axes ignored;
// - otherwise single touch: ABS_X and ABS_Y with the BTN_TOUCH button.
// An axis whose minimum is not below its maximum cannot be mapped and makes
// the device unusable. A device with the pointer property is a touchpad (it
// moves a pointer rather than being touched where it shows something): it can
// be named explicitly but is never chosen automatically.

#include <cstdint>
#include <optional>
#include <string>

namespace pointd {

struct AxisRange {
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;

    friend bool operator==(const AxisRange&, const AxisRange&) = default;
};

struct DeviceCapabilities {
    std::string name;
    std::optional<AxisRange> abs_x;
    std::optional<AxisRange> abs_y;
    bool btn_touch = false;
    std::optional<AxisRange> mt_slot;
    std::optional<AxisRange> mt_x;
    std::optional<AxisRange> mt_y;
    bool mt_tracking_id = false;
    bool pointer_property = false;
};

enum class TouchProtocol { single_touch, multitouch_slots };

// The most slots pointd follows; contacts in higher slots are ignored.
inline constexpr int max_touch_slots = 64;

// How pointd reads a usable device: protocol, the axes that carry the
// position, and (for multitouch) how many slots it follows.
struct TouchGeometry {
    TouchProtocol protocol = TouchProtocol::single_touch;
    AxisRange x;
    AxisRange y;
    int slots = 0;
};

// The geometry of a usable touchscreen, or nothing when the device cannot be
// used as one.
std::optional<TouchGeometry> touch_geometry(const DeviceCapabilities& caps);

// A touchscreen that the automatic choice (no path or name given) may take.
bool suits_automatic_choice(const DeviceCapabilities& caps);

// One phrase for listings and messages, e.g. "touchscreen, multitouch, 10 slots,
// X 0..4095, Y 0..4095" or "not a touchscreen".
std::string describe_capabilities(const DeviceCapabilities& caps);

} // namespace pointd
