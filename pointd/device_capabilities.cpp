#include "pointd/device_capabilities.hpp"

#include <algorithm>

namespace pointd {
namespace {

bool has_range(const std::optional<AxisRange>& axis) {
    return axis && axis->minimum < axis->maximum;
}

std::string range_text(const AxisRange& axis) {
    return std::to_string(axis.minimum) + ".." + std::to_string(axis.maximum);
}

} // namespace

std::optional<TouchGeometry> touch_geometry(const DeviceCapabilities& caps) {
    // Tested first, so a device that offers both protocols is read through its slots. An
    // incomplete multitouch set falls through to the single-touch test.
    if (caps.mt_slot && caps.mt_tracking_id && has_range(caps.mt_x) && has_range(caps.mt_y) &&
        caps.mt_slot->minimum == 0 && caps.mt_slot->maximum >= 0) {
        // Capping before adding 1 avoids overflow at the largest maximum. A maximum of 9 gives 10
        // slots, 100 gives 64.
        const int slots = std::min(caps.mt_slot->maximum, max_touch_slots - 1) + 1;
        return TouchGeometry{TouchProtocol::multitouch_slots, *caps.mt_x, *caps.mt_y, slots};
    }
    if (caps.btn_touch && has_range(caps.abs_x) && has_range(caps.abs_y)) {
        return TouchGeometry{TouchProtocol::single_touch, *caps.abs_x, *caps.abs_y, 0};
    }
    return std::nullopt;
}

bool suits_automatic_choice(const DeviceCapabilities& caps) {
    return !caps.pointer_property && touch_geometry(caps).has_value();
}

std::string describe_capabilities(const DeviceCapabilities& caps) {
    const auto geometry = touch_geometry(caps);
    if (!geometry) {
        return "not a touchscreen";
    }
    std::string text = caps.pointer_property ? "touchpad" : "touchscreen";
    if (geometry->protocol == TouchProtocol::multitouch_slots) {
        text += ", multitouch, " + std::to_string(geometry->slots) + " slots";
    } else {
        text += ", single touch";
    }
    text += ", X ";
    text += range_text(geometry->x);
    text += ", Y ";
    text += range_text(geometry->y);
    return text;
}

} // namespace pointd
