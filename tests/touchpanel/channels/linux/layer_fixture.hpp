#pragma once
// The channel layer over the real Linux devices, for tests that run it on
// pseudo-terminals, FIFOs and files they make themselves. The keyboard and
// screen are /dev/null unless a test hands its own descriptors to `start`,
// so no test ever touches the terminal it was started from; `settings` name
// the ports and COMSPEC (unset: the defaults, which no test opens).

#include "tests/touchpanel/channels/linux/test_pty.hpp"
#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/linux/devices.hpp"

#include <fcntl.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace tp::test {

class LinuxLayerTest : public ::testing::Test {
  protected:
    void SetUp() override { start(null.get(), null.get()); }
    void TearDown() override { stop(); }

    void start(int keyboard_fd, int screen_fd) {
        stop();
        devices.emplace(LinuxDevicesOptions{
            .settings = settings, .keyboard_fd = keyboard_fd, .screen_fd = screen_fd});
        layer.emplace(devices->devices());
    }
    void stop() {
        layer.reset();
        devices.reset();
    }

    UniqueFd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    // What the devices are started with (the ports' devices, COMSPEC).
    Settings settings;
    std::optional<LinuxDevices> devices;
    std::optional<ChannelLayer> layer;
};

// Sends a signal to the calling thread after `delay`, so that it lands while
// the thread waits (or just before; the outcome is the same either way).
// Join the thread before the test ends.
inline std::thread signal_soon(int signal_number, std::chrono::milliseconds delay = 50ms) {
    return std::thread([target = ::pthread_self(), signal_number, delay] {
        std::this_thread::sleep_for(delay);
        ::pthread_kill(target, signal_number);
    });
}

} // namespace tp::test
