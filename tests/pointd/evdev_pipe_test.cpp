// pointd's device layer (EvdevDevice over libevdev) reading touchscreens
// described in the test and fed through a FIFO (evdev_pipe.hpp): it runs on
// every machine, /dev/uinput or not. What the kernel alone can do to a real
// device is done here too: a finger already down when the device is opened,
// events dropped by the kernel (SYN_DROPPED) while the finger lifted, and an
// unplug. Last, the pointd program itself on such a device, preloaded into it.

#include "pointd/errors.hpp"
#include "pointd/evdev_device.hpp"
#include "pointd/grid_mapping.hpp"
#include "pointd/touch_mapper.hpp"
#include "tests/pointd/evdev_pipe.hpp"
#include "tests/pointd/test_support.hpp"
#include "tp/unique_fd.hpp"

#include <gtest/gtest.h>
#include <linux/input.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;

using test::described_panel;
using test::Protocol;

// The panel released, as next_state() returns it. (Compared with a bare
// PanelState{}, an optional holding an empty PanelState is never equal.)
const std::optional<PanelState> released{PanelState{}};

class EvdevPipe : public testing::TestWithParam<Protocol> {
  protected:
    // Opens the panel with pointd's device layer and feeds its present state
    // to a mapper over the whole 80x25 grid.
    void open_panel(Protocol protocol) {
        panel = std::make_unique<test::PipeDevice>(described_panel(protocol), dir / "event0");
        device = EvdevDevice::open(panel->path());
        panel->open_writer();
        const auto found = touch_geometry(device->capabilities());
        ASSERT_TRUE(found);
        geometry = *found;
        mapper =
            std::make_unique<TouchMapper>(geometry, calibration_from_axes(geometry.x, geometry.y));
        for (const InputEvent& event : device->initial_state()) {
            if (const auto state = mapper->feed(event)) {
                last = *state;
            }
        }
    }

    void touch(int slot, int id, int x, int y) {
        if (geometry.protocol == TouchProtocol::multitouch_slots) {
            panel->emit(EV_ABS, ABS_MT_SLOT, slot);
            panel->emit(EV_ABS, ABS_MT_TRACKING_ID, id);
            panel->emit(EV_ABS, ABS_MT_POSITION_X, x);
            panel->emit(EV_ABS, ABS_MT_POSITION_Y, y);
        }
        panel->emit(EV_ABS, ABS_X, x);
        panel->emit(EV_ABS, ABS_Y, y);
        panel->emit(EV_KEY, BTN_TOUCH, 1);
        panel->emit(EV_SYN, SYN_REPORT, 0);
    }
    void lift(int slot) {
        if (geometry.protocol == TouchProtocol::multitouch_slots) {
            panel->emit(EV_ABS, ABS_MT_SLOT, slot);
            panel->emit(EV_ABS, ABS_MT_TRACKING_ID, -1);
        }
        panel->emit(EV_KEY, BTN_TOUCH, 0);
        panel->emit(EV_SYN, SYN_REPORT, 0);
    }

    // Reads until the mapper's state changes, as pointd's loop does: poll,
    // then everything waiting. Every event read is kept in `seen`.
    std::optional<PanelState> next_state() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        std::vector<InputEvent> events;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready{device->poll_fd(), POLLIN, 0};
            ::poll(&ready, 1, 100);
            events.clear();
            status = device->read_events(Clock::now(), events);
            seen.insert(seen.end(), events.begin(), events.end());
            if (status == SourceStatus::gone) {
                return std::nullopt;
            }
            for (const InputEvent& event : events) {
                if (const auto state = mapper->feed(event); state && *state != last) {
                    last = *state;
                    return state;
                }
            }
        }
        return std::nullopt;
    }

    test::TempDir dir;
    std::unique_ptr<test::PipeDevice> panel;
    std::unique_ptr<EvdevDevice> device;
    TouchGeometry geometry;
    std::unique_ptr<TouchMapper> mapper;
    PanelState last;
    SourceStatus status = SourceStatus::open;
    std::vector<InputEvent> seen;
};

TEST_P(EvdevPipe, CapabilitiesAndTouchesComeThroughLibevdev) {
    ASSERT_NO_FATAL_FAILURE(open_panel(GetParam()));
    const bool multitouch = GetParam() == Protocol::multitouch;
    EXPECT_EQ(geometry.protocol,
              multitouch ? TouchProtocol::multitouch_slots : TouchProtocol::single_touch);
    if (multitouch) {
        EXPECT_EQ(geometry.slots, 4);
    }
    EXPECT_EQ(device->capabilities().abs_x, (AxisRange{0, 1599}));
    EXPECT_TRUE(suits_automatic_choice(device->capabilities()));
    EXPECT_NE(device->description().find(multitouch ? "pipe multitouch panel"
                                                    : "pipe single-touch panel"),
              std::string::npos);
    EXPECT_EQ(last, PanelState{});

    touch(0, 1, 790, 830);
    EXPECT_EQ(next_state(), PanelState(Cell{40, 21}));
    if (multitouch) {
        touch(1, 2, 10, 10); // a second finger changes nothing ...
        lift(0);             // ... until the first lifts
        EXPECT_EQ(next_state(), PanelState(Cell{1, 1}));
        lift(1);
    } else {
        lift(0);
    }
    EXPECT_EQ(next_state(), released);
}

// A finger that is down when pointd opens the device counts at once.
TEST_P(EvdevPipe, AFingerDownAtOpenIsTheInitialState) {
    libevdev* description = described_panel(GetParam());
    libevdev_set_event_value(description, EV_KEY, BTN_TOUCH, 1);
    libevdev_set_event_value(description, EV_ABS, ABS_X, 1599);
    libevdev_set_event_value(description, EV_ABS, ABS_Y, 999);
    if (GetParam() == Protocol::multitouch) {
        libevdev_set_slot_value(description, 0, ABS_MT_TRACKING_ID, 5);
        libevdev_set_slot_value(description, 0, ABS_MT_POSITION_X, 1599);
        libevdev_set_slot_value(description, 0, ABS_MT_POSITION_Y, 999);
    }
    panel = std::make_unique<test::PipeDevice>(description, dir / "event0");
    device = EvdevDevice::open(panel->path());
    const auto found = touch_geometry(device->capabilities());
    ASSERT_TRUE(found);
    TouchMapper fresh(*found, calibration_from_axes(found->x, found->y));
    std::optional<PanelState> state;
    for (const InputEvent& event : device->initial_state()) {
        if (const auto next = fresh.feed(event)) {
            state = next;
        }
    }
    EXPECT_EQ(state, PanelState(Cell{80, 25}));
}

// The kernel's buffer overflowed while the finger lifted: libevdev reports
// SYN_DROPPED and then the difference to the device's present state, and
// the panel is released.
TEST_P(EvdevPipe, DroppedEventsAreMadeUpFromThePresentState) {
    ASSERT_NO_FATAL_FAILURE(open_panel(GetParam()));
    touch(0, 1, 0, 0);
    ASSERT_EQ(next_state(), PanelState(Cell{1, 1}));
    libevdev* present = panel->state();
    libevdev_set_event_value(present, EV_KEY, BTN_TOUCH, 0);
    if (GetParam() == Protocol::multitouch) {
        libevdev_set_slot_value(present, 0, ABS_MT_TRACKING_ID, -1);
    }
    seen.clear();
    panel->emit(EV_SYN, SYN_DROPPED, 0);
    EXPECT_EQ(next_state(), released);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (InputEvent{EV_SYN, SYN_DROPPED, 0}));
    EXPECT_NE(std::find(seen.begin(), seen.end(), InputEvent{EV_KEY, BTN_TOUCH, 0}), seen.end());
}

TEST_P(EvdevPipe, AnUnpluggedDeviceIsGone) {
    ASSERT_NO_FATAL_FAILURE(open_panel(GetParam()));
    panel->unplug();
    panel->emit(EV_SYN, SYN_REPORT, 0); // wakes the poll
    EXPECT_EQ(next_state(), std::nullopt);
    EXPECT_EQ(status, SourceStatus::gone);
    EXPECT_EQ(device->gone_reason(), ENODEV);
}

INSTANTIATE_TEST_SUITE_P(Protocols, EvdevPipe,
                         testing::Values(Protocol::multitouch, Protocol::single_touch),
                         [](const auto& param_info) {
                             return param_info.param == Protocol::multitouch ? "Multitouch"
                                                                             : "SingleTouch";
                         });

// Not an input event device: a FIFO nobody describes is refused.
TEST(EvdevPipeRefusal, AFifoThatIsNoDeviceIsRefused) {
    test::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "plain").c_str(), 0600), 0);
    EXPECT_THROW(EvdevDevice::open(dir / "plain"), PointdError);
}

// The pointd program itself, its device a described panel preloaded into
// it: touches written into the FIFO come out of POINT as reports.
TEST(EvdevPipeProgram, PointdReportsTheTouchesOfADescribedPanel) {
#ifndef POINTD_PIPE_PRELOAD
    GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded: no preloading here";
#else
    test::TempDir dir;
    const std::string device = dir / "event0";
    ::setenv("LD_PRELOAD", POINTD_PIPE_PRELOAD, 1);
    ::setenv("POINTD_PIPE_DEVICE", device.c_str(), 1);
    test::ChildProcess pointd({POINTD_BINARY, "--device", device, "-o", "POINT"}, dir.path(),
                              dir / "out", dir / "err");
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("POINTD_PIPE_DEVICE");
    ASSERT_TRUE(test::wait_for_path(dir / "POINT", 5s)) << test::read_file(dir / "err");
    tp::UniqueFd point(::open((dir / "POINT").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(point);
    EXPECT_EQ(test::read_report(point.get(), 5s), "0") << test::read_file(dir / "err");
    // The FIFO takes a writer once pointd has it open for reading.
    tp::UniqueFd writer;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(writer = tp::UniqueFd(::open(device.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC))) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(writer) << std::strerror(errno) << "\n" << test::read_file(dir / "err");
    const auto emit = [&](unsigned type, unsigned code, int value) {
        input_event event{};
        event.type = static_cast<__u16>(type);
        event.code = static_cast<__u16>(code);
        event.value = value;
        ASSERT_EQ(::write(writer.get(), &event, sizeof event), static_cast<ssize_t>(sizeof event));
    };
    for (const auto& [code, value] :
         {std::pair{ABS_MT_SLOT, 0}, std::pair{ABS_MT_TRACKING_ID, 7},
          std::pair{ABS_MT_POSITION_X, 1599}, std::pair{ABS_MT_POSITION_Y, 999}}) {
        emit(EV_ABS, static_cast<unsigned>(code), value);
    }
    emit(EV_KEY, BTN_TOUCH, 1);
    emit(EV_SYN, SYN_REPORT, 0);
    EXPECT_EQ(test::read_until_not_zero(point.get(), 5s), "T 080 025")
        << test::read_file(dir / "err");
    emit(EV_ABS, ABS_MT_TRACKING_ID, -1);
    emit(EV_KEY, BTN_TOUCH, 0);
    emit(EV_SYN, SYN_REPORT, 0);
    EXPECT_EQ(test::read_report(point.get(), 5s), "0");
    pointd.signal(SIGTERM);
    EXPECT_EQ(pointd.wait(5s), 0) << test::read_file(dir / "err");
#endif
}

} // namespace
} // namespace pointd
