#pragma once
// A sysfs-like tree and a /dev-like tree for the setup tool's tests: USB
// serial adapters whose device nodes are the test's pseudo-terminals, with
// their by-id links, drivers and USB attributes; a port of the board that is
// the machine's console; an unused port and a virtual console, which are no
// adapters.

#include "tp_test/pty.hpp"
#include "tp_test/temp_dir.hpp"

#include <string>
#include <vector>

namespace setup::test {

struct FakeAdapter {
    std::string name;    // ttyUSB0
    std::string driver;  // ftdi_sio
    std::string vendor;  // FTDI
    std::string product; // FT232R USB UART
    std::string serial;  // HOST0001
    std::string usb_id;  // 0403:6001
    std::string by_id;   // usb-FTDI_FT232R_USB_UART_HOST0001-if00-port0
};

class SetupTree {
  public:
    explicit SetupTree(const std::vector<FakeAdapter>& adapters);

    const std::string& sysfs() const { return m_sysfs; }
    const std::string& dev() const { return m_dev; }
    // The pseudo-terminal behind adapter `index` (in the order given).
    tp::test::Pty& pty(std::size_t index) { return *m_ptys[index]; }
    std::string by_id(std::size_t index) const;

  private:
    tp::test::TempDir m_dir;
    std::string m_sysfs;
    std::string m_dev;
    std::vector<FakeAdapter> m_adapters;
    std::vector<std::unique_ptr<tp::test::Pty>> m_ptys;
};

// Two FTDI adapters, for the host and for the auxiliary device.
std::vector<FakeAdapter> two_adapters();

} // namespace setup::test
