// touchpanel: the operator terminal on this machine's serial ports, the
// POINT file and the console. It takes no arguments and reads no
// configuration; the ports come from TOUCHPANEL_COM1 and TOUCHPANEL_COM2.

#include "channel_layer.hpp"
#include "linux_devices.hpp"
#include "terminal.hpp"

#include <exception>
#include <iostream>

int main() {
    try {
        tp::LinuxDevices devices(tp::LinuxDevicesOptions{});
        tp::ChannelLayer channels(devices);
        tp::Terminal terminal(channels);
        return terminal.run();
    } catch (const std::exception& error) {
        // The terminal's own faults end in its error report; this is for a
        // platform that cannot be set up at all (or a failure outside the
        // terminal's faults). Caught here so that the devices' destructors
        // have put the keyboard and the ports back first.
        std::cerr << "touchpanel: " << error.what() << '\n';
        return 1;
    }
}
