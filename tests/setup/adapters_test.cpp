// The adapters as the tool finds them in a sysfs-like tree: stable names,
// driver, vendor and product, the console marked, no virtual console or
// unused port taken for one; and the names a user may give.

#include "setup/adapters.hpp"
#include "setup/culprits.hpp"
#include "tests/setup/setup_tree.hpp"

#include <gtest/gtest.h>

namespace setup {
namespace {

// Checks the fields of one USB adapter in full and those of the other two only where they differ.
// The tree offers two USB adapters besides the machine's own ttyS0, which is found as well and
// comes first.
TEST(Adapters, AreFoundWithTheirNamesDriversAndMakers) {
    test::SetupTree tree(test::two_adapters());
    const std::vector<Adapter> adapters = find_adapters(Roots{tree.sysfs(), tree.dev()});
    // An ASSERT, since the lines below index up to 2 and would read past the end of a shorter
    // vector.
    ASSERT_EQ(adapters.size(), 3U);
    EXPECT_EQ(adapters[0].name, "ttyS0");
    EXPECT_TRUE(adapters[0].console);
    EXPECT_EQ(adapters[0].driver, "serial8250");
    EXPECT_EQ(adapters[0].usb_id, "");
    const Adapter& host = adapters[1];
    EXPECT_EQ(host.name, "ttyUSB0");
    EXPECT_FALSE(host.console);
    EXPECT_EQ(host.node, tree.dev() + "/ttyUSB0");
    // by_id() counts the USB adapters alone, from 0, so by_id(0) belongs to adapters[1]: ttyS0
    // takes the first place in the list.
    EXPECT_EQ(host.by_id, std::vector<std::string>{tree.by_id(0)});
    EXPECT_EQ(host.stable_name(), tree.by_id(0));
    EXPECT_EQ(host.driver, "ftdi_sio");
    EXPECT_EQ(host.vendor, "FTDI");
    EXPECT_EQ(host.product, "FT232R USB UART");
    EXPECT_EQ(host.serial, "HOST0001");
    EXPECT_EQ(host.usb_id, "0403:6001");
    EXPECT_EQ(adapters[2].driver, "cp210x");
    EXPECT_EQ(adapters[2].usb_id, "10c4:ea60");
    EXPECT_TRUE(host.holders.empty());
}

TEST(Adapters, ANameMayBeTheNumberTheNodeTheKernelNameOrAStableName) {
    test::SetupTree tree(test::two_adapters());
    const std::vector<Adapter> adapters = find_adapters(Roots{tree.sysfs(), tree.dev()});
    // A number counts from 1, so "2" is adapters[1]. The pointers are compared, so the result has
    // to point into the vector passed in, not at a copy.
    for (const std::string& name :
         {std::string("2"), std::string("ttyUSB0"), tree.dev() + "/ttyUSB0", tree.by_id(0)}) {
        EXPECT_EQ(find_named(adapters, name), &adapters[1]) << name;
    }
    // The edges of the numbering with three adapters: 0 lies below the first and 4 is one past the
    // last.
    for (const std::string& name : {std::string("0"), std::string("4"), std::string("ttyUSB7")}) {
        EXPECT_EQ(find_named(adapters, name), nullptr) << name;
    }
}

TEST(Adapters, AnEmptyTreeHasNone) {
    tp::test::TempDir dir;
    EXPECT_TRUE(find_adapters(Roots{dir.path(), dir.path()}).empty());
}

TEST(Culprits, TheUsualHoldersGetTheirWayOffTheAdapter) {
    const struct {
        const char* process;
        const char* advice;
    } cases[] = {
        {"agetty", "systemctl mask serial-getty@ttyUSB0.service"},
        {"ModemManager", "ENV{ID_MM_DEVICE_IGNORE}=\"1\""},
        {"brltty", "apt-get remove brltty"},
        {"cat", "kill 42"},
    };
    for (const auto& c : cases) {
        // The process name picks the advice. cat has none of its own and gets the plain kill with
        // the pid, 42 here.
        const std::string advice =
            advice_for(tp::DeviceHolder{42, c.process, true, false}, "ttyUSB0");
        EXPECT_NE(advice.find(c.advice), std::string::npos) << c.process << ": " << advice;
    }
}

} // namespace
} // namespace setup
