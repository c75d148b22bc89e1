#pragma once
// The serial adapters of the machine as the kernel and udev show them,
// read from sysfs and /dev without opening a device.
//
// Every entry of SYSFS/class/tty with a device behind it (a `device` link;
// virtual consoles and pseudo-terminals have none) is a serial port, unless
// its `type` says no UART answers there (an unused 8250 port). For each: the
// node DEV/NAME, its stable names (the links of DEV/serial/by-id and
// DEV/serial/by-path that lead to it), the driver (the `driver` link of the
// device), and vendor, product, serial number and USB ids from the first
// device above it that has them (a USB adapter's device; a port on the
// board has none). The devices in SYSFS/class/tty/console/active are the
// machine's own console: listed as such, never opened by any step. Which
// processes have each node open comes from /proc (tp/device_holders.hpp),
// with advice for the usual ones (culprits.hpp).
//
// The roots are /sys and /dev; tests give trees of their own. Nothing here
// fails: what cannot be read is left empty.

#include "tp/device_holders.hpp"

#include <string>
#include <vector>

namespace setup {

struct Roots {
    std::string sysfs = "/sys";
    std::string dev = "/dev";
};

struct Adapter {
    std::string name;                 // ttyUSB0
    std::string node;                 // /dev/ttyUSB0
    std::vector<std::string> by_id;   // /dev/serial/by-id/usb-FTDI_...-if00-port0
    std::vector<std::string> by_path; // /dev/serial/by-path/...
    std::string driver;               // ftdi_sio
    std::string vendor;               // FTDI (the device's manufacturer string)
    std::string product;              // FT232R USB UART
    std::string serial;               // A10K1234
    std::string usb_id;               // 0403:6001
    bool console = false;             // the machine's own console
    std::vector<tp::DeviceHolder> holders;

    // The name to put in the settings: the first by-id link, else the node.
    const std::string& stable_name() const { return by_id.empty() ? node : by_id.front(); }
};

// The adapters, in the order of their names (ttyACM0, ttyS0, ttyUSB0, ...).
std::vector<Adapter> find_adapters(const Roots& roots);

// The adapter a user named: its number in the list (1 is the first), its
// node, its name, or one of its stable names; nullptr when none is.
const Adapter* find_named(const std::vector<Adapter>& adapters, const std::string& name);

} // namespace setup
