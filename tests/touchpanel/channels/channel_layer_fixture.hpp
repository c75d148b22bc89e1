#pragma once
// The channel layer over the in-memory devices, with the terminal's three
// channels opened as start-up opens them: 1 the pointing device, 3 the
// auxiliary port (serial port 2), 2 the host port (serial port 1).

#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/memory/devices.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tp::testing {

inline constexpr int device_channel = 1;
inline constexpr int host_channel = 2;
inline constexpr int aux_channel = 3;
inline constexpr int host_port = 1;
inline constexpr int aux_port = 2;
inline constexpr const char* host_options = "COM1:9600,N,8,1,CS0,DS0";
inline constexpr const char* aux_options = "COM2:9600,N,8,1,CD0,CS0,DS0";

// The code of the Fault that `action` throws, 0 when it returns.
int fault_code_of(auto&& action) {
    try {
        action();
    } catch (const Fault& fault) {
        return fault.code();
    }
    return 0;
}

class ChannelLayerTest : public ::testing::Test {
  protected:
    void open_ports() {
        layer.open_serial_channel(aux_channel, aux_options);
        layer.open_serial_channel(host_channel, host_options, 256);
    }
    void open_device() { layer.open_input_channel(device_channel, "POINT"); }
    void open_all() {
        open_device();
        open_ports();
    }

    MemoryDevices devices;
    ChannelLayer layer{devices.devices()};
};

} // namespace tp::testing
