// A virtual touchscreen made through /dev/uinput, read by pointd's own
// device layer and by the pointd program. Skipped where the machine has no
// /dev/uinput or this process may not use it.

#include "pointd/device_finder.hpp"
#include "pointd/errors.hpp"
#include "pointd/evdev_device.hpp"
#include "pointd/grid_mapping.hpp"
#include "pointd/touch_mapper.hpp"
#include "tests/pointd/test_support.hpp"

#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;

// Sends touches into the kernel through a uinput device and checks what comes back at two levels:
// inside this process, where EvdevDevice's events are fed to a TouchMapper, and from a separate
// pointd process, whose reports are read from POINT. The fixture makes a fresh panel before a test
// and skips the test when that fails. The panel's uinput handle stands for the plug: resetting it
// unplugs the device, and a second create() plugs it in again. Touches may be sent only while that
// handle is held. Loops that wait for the device carry a deadline, so a lost event fails a test
// instead of hanging it.
struct UinputDestroy {
    void operator()(libevdev_uinput* device) const { libevdev_uinput_destroy(device); }
};

// A multitouch panel of 0..1599 by 0..999 with four slots and a unique name.
class VirtualTouchscreen {
  public:
    // The process id keeps test runs going on at the same time from finding each other's panel by
    // name. The name is set once here, so a second create() brings back a device with the same
    // name.
    VirtualTouchscreen() : m_name("pointd test panel " + std::to_string(::getpid())) {}

    // An empty string when it was made, else why not.
    std::string create() {
        const test::LibevdevDevice device = test::touchscreen_description(m_name, 1599, 999, 4);
        libevdev_uinput* made = nullptr;
        // With the managed option libevdev opens /dev/uinput itself and closes it on destroy.
        // Failure comes back as a negative errno, hence the -rc below.
        const int rc =
            libevdev_uinput_create_from_device(device.get(), LIBEVDEV_UINPUT_OPEN_MANAGED, &made);
        if (rc < 0) {
            return std::string("/dev/uinput cannot be used (") + std::strerror(-rc) + ")";
        }
        // Ownership is taken before the node is checked, so the early return below still leaves
        // the device to be destroyed.
        m_uinput.reset(made);
        const char* node = libevdev_uinput_get_devnode(made);
        if (node == nullptr || !test::wait_for_path(node, 5s)) {
            return "the virtual device got no node in /dev/input (no udev or devtmpfs here)";
        }
        m_devnode = node;
        // udev may still be setting the node's permissions.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (::access(node, R_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return "";
    }

    // The name and node path stay set, so a test can still search for the device that has gone.
    void destroy() { m_uinput.reset(); }

    // A failed assertion returns from emit() alone; touch() and lift() go on with their next
    // event.
    void emit(unsigned type, unsigned code, int value) {
        ASSERT_EQ(libevdev_uinput_write_event(m_uinput.get(), type, code, value), 0);
    }
    // The slot comes first because the id and position after it apply to the slot last chosen.
    // SYN_REPORT closes the frame.
    void touch(int slot, int id, int x, int y) {
        emit(EV_ABS, ABS_MT_SLOT, slot);
        emit(EV_ABS, ABS_MT_TRACKING_ID, id);
        emit(EV_ABS, ABS_MT_POSITION_X, x);
        emit(EV_ABS, ABS_MT_POSITION_Y, y);
        emit(EV_KEY, BTN_TOUCH, 1);
        emit(EV_SYN, SYN_REPORT, 0);
    }
    // Tracking id -1 ends the contact in this slot. BTN_TOUCH goes to 0 even if another slot is
    // still down, so with two fingers the slots tell what is touched, not this key.
    void lift(int slot) {
        emit(EV_ABS, ABS_MT_SLOT, slot);
        emit(EV_ABS, ABS_MT_TRACKING_ID, -1);
        emit(EV_KEY, BTN_TOUCH, 0);
        emit(EV_SYN, SYN_REPORT, 0);
    }

    const std::string& name() const { return m_name; }
    const std::string& devnode() const { return m_devnode; }

  private:
    std::string m_name;
    std::string m_devnode;
    std::unique_ptr<libevdev_uinput, UinputDestroy> m_uinput;
};

class UinputTest : public testing::Test {
  protected:
    void SetUp() override {
        // This asks only whether the node exists; missing permission shows up as the reason
        // create() returns.
        if (::access("/dev/uinput", F_OK) != 0) {
            GTEST_SKIP() << "this machine has no /dev/uinput: no virtual touchscreen can be made";
        }
        if (const std::string why = panel.create(); !why.empty()) {
            GTEST_SKIP() << why;
        }
    }

    // Reads the device until the mapper gives a state different from `last`.
    std::optional<PanelState> next_state(EvdevDevice& device, TouchMapper& mapper,
                                         const PanelState& last) {
        // Running out of time and losing the device both give nullopt.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::vector<InputEvent> events;
        while (std::chrono::steady_clock::now() < deadline) {
            // The short poll lets the deadline be looked at again about every 100 ms when no event
            // comes.
            pollfd ready{device.poll_fd(), POLLIN, 0};
            ::poll(&ready, 1, 100);
            events.clear();
            if (device.read_events(Clock::now(), events) == SourceStatus::gone) {
                return std::nullopt;
            }
            for (const InputEvent& event : events) {
                // Frames that leave the state as it was are passed over. Returning here drops the
                // rest of the batch, so a caller should cause no more than one change of state
                // before each call.
                if (const auto state = mapper.feed(event); state && *state != last) {
                    return state;
                }
            }
        }
        return std::nullopt;
    }

    VirtualTouchscreen panel;
};

TEST_F(UinputTest, DeviceLayerSeesAMultitouchScreenAndItsTouches) {
    auto device = EvdevDevice::open(panel.devnode());
    const auto geometry = touch_geometry(device->capabilities());
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->protocol, TouchProtocol::multitouch_slots);
    EXPECT_EQ(geometry->slots, 4);
    EXPECT_TRUE(suits_automatic_choice(device->capabilities()));
    TouchMapper mapper(*geometry, calibration_from_axes(geometry->x, geometry->y));
    // The state the device already has goes in before new events; what the mapper returns for it
    // is not needed.
    for (const InputEvent& event : device->initial_state()) {
        mapper.feed(event);
    }
    // On 80 columns and 25 rows a cell is about 20 by 40 units: 790 / 20 gives index 39, column
    // 40, and 830 / 40 gives index 20, row 21.
    panel.touch(0, 1, 790, 830);
    EXPECT_EQ(next_state(*device, mapper, PanelState{}), PanelState(Cell{40, 21}));
    panel.touch(1, 2, 10, 10); // a second finger changes nothing ...
    panel.lift(0);             // ... until the first lifts
    EXPECT_EQ(next_state(*device, mapper, Cell{40, 21}), PanelState(Cell{1, 1}));
    panel.lift(1);
    // An optional holding the released state: compared with a bare
    // PanelState{}, that is never equal.
    EXPECT_EQ(next_state(*device, mapper, Cell{1, 1}), std::optional<PanelState>(PanelState{}));
}

TEST_F(UinputTest, FoundByNameAndGoneWhenUnplugged) {
    auto device = find_device({DeviceChoice::By::name, panel.name()});
    EXPECT_EQ(device->path(), panel.devnode());
    // The device object stays open across the unplug, so the loss must show through read_events().
    panel.destroy();
    std::vector<InputEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    SourceStatus status = SourceStatus::open;
    while (status == SourceStatus::open && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{device->poll_fd(), POLLIN, 0};
        ::poll(&ready, 1, 100);
        status = device->read_events(Clock::now(), events);
    }
    EXPECT_EQ(status, SourceStatus::gone);
    EXPECT_THROW(find_device({DeviceChoice::By::name, panel.name()}), PointdError);
}

TEST_F(UinputTest, PointdReportsTouchesAndOutlivesAnUnplug) {
    test::TempDir dir;
    test::ChildProcess pointd({POINTD_BINARY, "--name", panel.name(), "-o", "POINT"}, dir.path(),
                              dir / "out", dir / "err");
    ASSERT_TRUE(test::wait_for_path(dir / "POINT", 5s)) << test::read_file(dir / "err");
    tp::UniqueFd point(::open((dir / "POINT").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(point);
    EXPECT_EQ(test::read_report(point.get(), 5s), "0");
    // The highest value on both axes must land in the last cell, 80 and 25, not one beyond it.
    panel.touch(0, 7, 1599, 999);
    EXPECT_EQ(test::read_until_not_zero(point.get(), 5s), "T 080 025");
    panel.destroy();
    // The first 0 releases the touch that was still down at the unplug; the second shows pointd
    // still reporting without a device.
    EXPECT_EQ(test::read_report(point.get(), 5s), "0");
    EXPECT_EQ(test::read_report(point.get(), 5s), "0");
    // Plugged in again (same name): pointd finds it and reads it.
    ASSERT_EQ(panel.create(), "");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The touch must wait for this message, since evdev hands a reader only events that come after
    // it opened the device. Reports read meanwhile are dropped.
    while (test::read_file(dir / "err").find("again") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        test::read_report(point.get(), 50ms);
    }
    panel.touch(0, 8, 0, 0);
    EXPECT_EQ(test::read_until_not_zero(point.get(), 5s), "T 001 001");
    pointd.signal(SIGTERM);
    EXPECT_EQ(pointd.wait(5s), 0);
}

} // namespace
} // namespace pointd
