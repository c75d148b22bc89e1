// touchpanel: the operator terminal on this machine's serial ports, the
// POINT file and the console. It takes no arguments and reads no
// configuration; the ports come from TOUCHPANEL_COM1 and TOUCHPANEL_COM2.

#include "channel_layer.hpp"
#include "linux_devices.hpp"
#include "terminal.hpp"

int main() {
    tp::LinuxDevices devices(tp::LinuxDevicesOptions{});
    tp::ChannelLayer channels(devices);
    tp::Terminal terminal(channels);
    return terminal.run();
}
