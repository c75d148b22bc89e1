// The Debian package under a real systemd: what dpkg's maintainer scripts
// make, an owner's edit of the settings kept across a reinstall, and what
// removal and purge leave.

#include "kiosk.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tp::service {
namespace {

class PackageService : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = Container::unavailable(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        container = std::make_unique<Container>();
        test::write_file(container->share() + "/touchpanel.deb", test::read_file(TP_PACKAGE_DEB));
    }

    bool exists(const std::string& path) const {
        return container->run("test -e " + path + " || test -L " + path).status == 0;
    }

    std::unique_ptr<Container> container;
    const std::string deb = std::string(Container::share_inside) + "/touchpanel.deb";
};

TEST_F(PackageService, InstallMakesTheUserTheRunDirectoryAndLoadsTheUnits) {
    // Asked before the install, systemd remembers the unit as not found
    // until a daemon-reload, which the package's postinst must do.
    ASSERT_EQ(container->run("systemctl show -P LoadState pointd.service").text, "not-found\n");
    container->must("dpkg -i " + deb);
    EXPECT_EQ(container->run("systemctl show -P LoadState pointd.service").text, "loaded\n");
    EXPECT_EQ(container->run("systemctl show -P LoadState touchpanel@tty7.service").text,
              "loaded\n");

    const std::string groups = container->must("id -nG touchpanel");
    for (const char* group : {"touchpanel", "dialout", "input"}) {
        EXPECT_NE((" " + groups).find(std::string(" ") + group), std::string::npos) << groups;
    }
    EXPECT_EQ(container->must("stat -c '%F %a %U:%G' /run/touchpanel /run/touchpanel/POINT"),
              "directory 770 touchpanel:touchpanel\nfifo 600 touchpanel:touchpanel\n");
    // Where the docs put the calibration and a site's screens.
    EXPECT_EQ(container->must("stat -c '%F %U' /etc/touchpanel"), "directory root\n");
}

TEST_F(PackageService, ReinstallKeepsTheOwnersSettingsAndPurgeLeavesNothing) {
    container->must("dpkg -i " + deb);
    container->must("echo TOUCHPANEL_COM1=/dev/ttyUSB7 >> /etc/default/touchpanel");
    const std::string edited = container->must("cat /etc/default/touchpanel");
    container->must("dpkg -i " + deb);
    EXPECT_EQ(container->must("cat /etc/default/touchpanel"), edited);

    // Every file the package holds, and what its scripts made.
    std::istringstream listed(container->must("dpkg-query -L touchpanel"));
    std::vector<std::string> files;
    for (std::string path; std::getline(listed, path);) {
        if (container->run("test -d " + path + " && ! test -L " + path).status != 0) {
            files.push_back(path);
        }
    }
    ASSERT_FALSE(files.empty());

    container->must("dpkg -r touchpanel");
    EXPECT_FALSE(exists("/usr/bin/touchpanel"));
    EXPECT_TRUE(exists("/etc/default/touchpanel")) << "a removal keeps the settings";
    container->must("dpkg -P touchpanel");
    for (const std::string& path : files) {
        EXPECT_FALSE(exists(path)) << path;
    }
    for (const char* made : {"/etc/touchpanel", "/run/touchpanel", "/usr/share/doc/touchpanel",
                             "/usr/share/touchpanel"}) {
        EXPECT_FALSE(exists(made)) << made;
    }
    EXPECT_EQ(container->run("systemctl show -P LoadState pointd.service").text, "not-found\n");
}

} // namespace
} // namespace tp::service
