/*
 * Checks how a set of device capabilities becomes a touch geometry, whether the device may be
 * chosen automatically, and how it is put into words. Two builders give a plain single-touch panel
 * and a multitouch panel that extends it; the tests change fresh copies by a field or two, so a
 * failure points at that field. The last test fills the struct from a libevdev description
 * instead, which ties its fields to real event codes and properties.
 */
#include "pointd/device_capabilities.hpp"
#include "pointd/evdev_device.hpp"
#include "tests/pointd/test_support.hpp"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <memory>

namespace pointd {
namespace {

DeviceCapabilities single_touch() {
    DeviceCapabilities caps;
    caps.abs_x = AxisRange{0, 4095};
    caps.abs_y = AxisRange{0, 4095};
    caps.btn_touch = true;
    return caps;
}

DeviceCapabilities multitouch() {
    DeviceCapabilities caps = single_touch();
    // The range includes both ends, so 0..9 stands for ten slots.
    caps.mt_slot = AxisRange{0, 9};
    // These ranges differ from the plain 0..4095 axes, so a geometry built from the wrong pair
    // fails the comparison.
    caps.mt_x = AxisRange{0, 1919};
    caps.mt_y = AxisRange{0, 1079};
    caps.mt_tracking_id = true;
    return caps;
}

TEST(DeviceCapabilities, SingleTouchNeedsBothAxesAndTheTouchButton) {
    const auto geometry = touch_geometry(single_touch());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->protocol, TouchProtocol::single_touch);
    auto no_button = single_touch();
    no_button.btn_touch = false;
    EXPECT_FALSE(touch_geometry(no_button));
    auto no_y = single_touch();
    no_y.abs_y.reset();
    EXPECT_FALSE(touch_geometry(no_y));
    auto flat_axis = single_touch();
    // An axis that is present but has equal ends leaves no extent to map a touch over, and counts
    // as unusable.
    flat_axis.abs_x = AxisRange{7, 7};
    EXPECT_FALSE(touch_geometry(flat_axis));
}

TEST(DeviceCapabilities, SlotsWinAndBringTheirOwnAxes) {
    const auto geometry = touch_geometry(multitouch());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->protocol, TouchProtocol::multitouch_slots);
    EXPECT_EQ(geometry->slots, 10);
    EXPECT_EQ(geometry->x, (AxisRange{0, 1919}));
    EXPECT_EQ(geometry->y, (AxisRange{0, 1079}));
    // Multitouch alone, without the plain axes or a touch button, is enough.
    auto bare = multitouch();
    bare.abs_x.reset();
    bare.btn_touch = false;
    EXPECT_TRUE(touch_geometry(bare));
    // Slots without tracking ids fall back to single touch.
    auto no_ids = multitouch();
    no_ids.mt_tracking_id = false;
    EXPECT_EQ(touch_geometry(no_ids)->protocol, TouchProtocol::single_touch);
    auto many = multitouch();
    // 0..1000 would be 1001 slots; the count is capped instead of the device being refused.
    many.mt_slot = AxisRange{0, 1000};
    EXPECT_EQ(touch_geometry(many)->slots, max_touch_slots);
}

TEST(DeviceCapabilities, TouchpadsAreNeverChosenAutomatically) {
    auto touchpad = multitouch();
    touchpad.pointer_property = true;
    // The pointer property leaves the geometry intact; only the automatic choice turns the device
    // down.
    EXPECT_TRUE(touch_geometry(touchpad));
    EXPECT_FALSE(suits_automatic_choice(touchpad));
    EXPECT_TRUE(suits_automatic_choice(multitouch()));
    EXPECT_FALSE(suits_automatic_choice(DeviceCapabilities{}));
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(describe_capabilities(touchpad).rfind("touchpad", 0), 0u);
    EXPECT_EQ(describe_capabilities(DeviceCapabilities{}), "not a touchscreen");
    EXPECT_EQ(describe_capabilities(single_touch()),
              "touchscreen, single touch, X 0..4095, Y 0..4095");
}

TEST(DeviceCapabilities, AreReadFromLibevdev) {
    const test::LibevdevDevice device =
        test::touchscreen_description("Virtual panel", 1023, 767, 5);

    const DeviceCapabilities caps = capabilities_of(device.get());
    EXPECT_EQ(caps.name, "Virtual panel");
    EXPECT_EQ(caps.abs_x, (AxisRange{0, 1023}));
    // Five slots are numbered 0 to 4.
    EXPECT_EQ(caps.mt_slot, (AxisRange{0, 4}));
    EXPECT_TRUE(caps.btn_touch);
    EXPECT_TRUE(caps.mt_tracking_id);
    EXPECT_FALSE(caps.pointer_property);
    EXPECT_EQ(touch_geometry(caps)->slots, 5);

    libevdev_enable_property(device.get(), INPUT_PROP_POINTER);
    EXPECT_TRUE(capabilities_of(device.get()).pointer_property);
}

} // namespace
} // namespace pointd
