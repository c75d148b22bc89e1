// The Debian package under a real systemd: what dpkg's maintainer scripts
// make, an owner's edit of the settings kept across a reinstall, and what
// removal and purge leave.

#include "tests/service/kiosk.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace tp::service {
namespace {

class PackageService : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        container = std::make_unique<Container>();
        hand_over_package(*container);
        container->must("rm -f /var/lib/man-db/auto-update");
    }

    bool exists(const std::string& path) const {
        return container->run("test -e " + path + " || test -L " + path).status == 0;
    }

    std::unique_ptr<Container> container;
    const std::string deb = package_inside;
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

// The installed units as systemd reads them, and the exposure systemd rates
// them at: the hardening a kiosk gets (the service tests prove that the
// terminal and pointd work under it).
TEST_F(PackageService, InstalledUnitsVerifyAndAreHardened) {
    container->must("dpkg -i " + deb);
    const Output verify =
        container->run("systemd-analyze verify --man=no touchpanel@tty7.service pointd.service");
    EXPECT_EQ(verify.status, 0) << verify.text;
    EXPECT_EQ(verify.text, "");
    for (const auto& [unit, highest] :
         {std::pair{"touchpanel@tty7.service", 1.5}, std::pair{"pointd.service", 0.9}}) {
        const std::string report =
            container->run(std::string("systemd-analyze security --no-pager ") + unit).text;
        const std::string overall = std::string("Overall exposure level for ") + unit + ": ";
        const auto at = report.find(overall);
        ASSERT_NE(at, std::string::npos) << report;
        const double exposure = std::stod(report.substr(at + overall.size()));
        EXPECT_LE(exposure, highest) << report;
    }
}

} // namespace
} // namespace tp::service
