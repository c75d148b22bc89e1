/*
 * Builds, inside one temporary directory, the directories, attribute files and links that a search
 * for serial ports reads under /sys and /dev, with a pseudo-terminal behind each USB adapter. The
 * constructor does all the work: one pass per adapter, then a fixed set of board and virtual
 * ports. The other methods only hand out what it left. The order of the adapter list ties the
 * parts together, as USB port number, pseudo-terminal and by-id path all follow from an adapter's
 * place in it.
 */
#include "tests/setup/setup_tree.hpp"

#include "tp_test/files.hpp"

#include <filesystem>

namespace setup::test {

namespace fs = std::filesystem;

// The two share no driver, vendor or USB id, so a test that mixes them up shows it.
std::vector<FakeAdapter> two_adapters() {
    return {{"ttyUSB0", "ftdi_sio", "FTDI", "FT232R USB UART", "HOST0001", "0403:6001",
             "usb-FTDI_FT232R_USB_UART_HOST0001-if00-port0"},
            {"ttyUSB1", "cp210x", "Silicon Labs", "CP2102 USB to UART Bridge Controller",
             "AUX00001", "10c4:ea60",
             "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_AUX00001-if00-port0"}};
}

// Members are initialised in the order of their declaration, so m_dir must stay declared before
// the two paths built from it.
SetupTree::SetupTree(const std::vector<FakeAdapter>& adapters)
    : m_sysfs(m_dir.path() + "/sys"), m_dev(m_dir.path() + "/dev"), m_adapters(adapters) {
    using tp::test::write_file;
    const fs::path sys(m_sysfs);
    const fs::path dev(m_dev);
    fs::create_directories(sys / "class/tty");
    fs::create_directories(dev / "serial/by-id");
    int bus_port = 1;
    for (const FakeAdapter& adapter : adapters) {
        // devices/pci0000:00/usb1/1-N (the USB device), 1-N:1.0 (its
        // interface, the port's device), 1-N:1.0/ttyUSBk/tty/ttyUSBk.
        const fs::path usb = sys / "devices/pci0000:00/usb1" / ("1-" + std::to_string(bus_port));
        const fs::path interface = usb / ("1-" + std::to_string(bus_port) + ":1.0");
        const fs::path port = interface / adapter.name / "tty" / adapter.name;
        fs::create_directories(port);
        fs::create_directories(sys / "bus/usb-serial/drivers" / adapter.driver);
        fs::create_directory_symlink(sys / "bus/usb-serial/drivers" / adapter.driver,
                                     interface / "driver");
        // From class/tty/NAME this link leads back to the interface, which holds the driver link
        // and whose parent directory holds the USB attributes.
        fs::create_directory_symlink(interface, port / "device");
        // The id is split by position, "0403:6001" into 0403 and 6001, so it needs four digits
        // before the colon.
        write_file(usb / "idVendor", adapter.usb_id.substr(0, 4) + "\n");
        write_file(usb / "idProduct", adapter.usb_id.substr(5) + "\n");
        write_file(usb / "manufacturer", adapter.vendor + "\n");
        write_file(usb / "product", adapter.product + "\n");
        write_file(usb / "serial", adapter.serial + "\n");
        fs::create_directory_symlink(port, sys / "class/tty" / adapter.name);
        // m_ptys owns the terminal for as long as the tree lives, at the same index as its
        // adapter.
        auto& pty =
            m_ptys.emplace_back(std::make_unique<tp::test::Pty>(tp::test::PtySettings::as_made));
        fs::create_symlink(pty->slave_path(), dev / adapter.name);
        // The target is relative to the link's own directory: two levels up from serial/by-id is
        // the root of the /dev-like tree.
        fs::create_symlink("../../" + adapter.name, dev / "serial/by-id" / adapter.by_id);
        ++bus_port;
    }
    // A port of the board, the machine's console (never opened: its node
    // here is a regular file that no open could make a terminal of).
    const fs::path board = sys / "devices/platform/serial8250/tty/ttyS0";
    fs::create_directories(board);
    fs::create_directories(sys / "bus/platform/drivers/serial8250");
    fs::create_directory_symlink(sys / "bus/platform/drivers/serial8250",
                                 sys / "devices/platform/serial8250/driver");
    fs::create_directory_symlink(sys / "devices/platform/serial8250", board / "device");
    write_file(board / "type", "4\n");
    fs::create_directory_symlink(board, sys / "class/tty/ttyS0");
    write_file(dev / "ttyS0", "");
    // An unused port (no UART answers) and a virtual console: no adapters.
    const fs::path unused = sys / "devices/platform/serial8250/tty/ttyS1";
    fs::create_directories(unused);
    fs::create_directory_symlink(sys / "devices/platform/serial8250", unused / "device");
    write_file(unused / "type", "0\n");
    fs::create_directory_symlink(unused, sys / "class/tty/ttyS1");
    fs::create_directories(sys / "devices/virtual/tty/tty1");
    fs::create_directory_symlink(sys / "devices/virtual/tty/tty1", sys / "class/tty/tty1");
    fs::create_directories(sys / "devices/virtual/tty/console");
    write_file(sys / "devices/virtual/tty/console/active", "tty0 ttyS0\n");
    fs::create_directory_symlink(sys / "devices/virtual/tty/console", sys / "class/tty/console");
}

// The index is not checked, so it must be below the number of adapters given.
std::string SetupTree::by_id(std::size_t index) const {
    return m_dev + "/serial/by-id/" + m_adapters[index].by_id;
}

} // namespace setup::test
