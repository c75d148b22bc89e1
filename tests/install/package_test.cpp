// The Debian package: its fields and dependencies, the settings file as a
// conffile, the documents, and Debian's package checker.

#include "tests/e2e/e2e_support.hpp"
#include "tests/install/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace tp::e2e;

namespace {

// The Debian package as `make package` makes it, built for the prefix /usr
// by the test package_build before these run (build_package.cmake), with
// the homepage TP_PACKAGE_HOMEPAGE named on its command line.
class Package : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_command("dpkg-deb")) {
            GTEST_SKIP() << "dpkg-deb (Debian's dpkg) is needed";
        }
        ASSERT_TRUE(fs::exists(deb)) << "package_build made no " << deb;
    }

    static std::string field(const std::string& name) {
        return run("dpkg-deb -f " + shell_quote(deb) + " " + name).text;
    }
    // A file of the package, or of its control part.
    static std::string packaged(const std::string& path) {
        return run("dpkg-deb --fsys-tarfile " + shell_quote(deb) + " | tar -xO " +
                   shell_quote("." + path))
            .text;
    }
    static std::string control_file(const std::string& name) {
        return run("dpkg-deb --ctrl-tarfile " + shell_quote(deb) + " | tar -xO ./" + name).text;
    }

    static inline const std::string deb = TP_PACKAGE_DEB;
};

TEST_F(Package, BuildsWithTheRunTimeDependenciesOnly) {
    const std::string depends = field("Depends");
    for (const char* library : {"libc6", "libstdc++6", "libevdev2"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << depends;
    }
    for (const char* build_only : {"-dev", "gtest", "gmock", "benchmark", "asan", "ubsan"}) {
        EXPECT_EQ(depends.find(build_only), std::string::npos) << depends;
    }
    // The journal and the service manager get datagrams of the programs'
    // own: no libsystemd and the libraries it brings into every start.
    EXPECT_EQ(depends.find("libsystemd"), std::string::npos) << depends;
    EXPECT_EQ(field("Recommends"), "kbd\n"); // chvt, for the unit
    EXPECT_EQ(field("Package"), "touchpanel\n");
    EXPECT_EQ(field("Version"), TP_VERSION "\n");
    // Maintainer and homepage come from the CMake variables.
    EXPECT_EQ(field("Maintainer"), TP_PACKAGE_MAINTAINER "\n");
    EXPECT_EQ(field("Maintainer").find("localhost"), std::string::npos);
    EXPECT_EQ(field("Homepage"), TP_PACKAGE_HOMEPAGE "\n");

    const Output contents = run("dpkg-deb -c " + shell_quote(deb));
    for (const std::string path :
         {"./usr/bin/touchpanel", "./usr/bin/touchpanel-sim", "./usr/bin/POP -> pop",
          "./usr/share/man/man1/touchpanel.1.gz", "./usr/share/man/man1/POP.1.gz -> pop.1.gz",
          "./usr/share/touchpanel/screens/SCR1.scr", "./usr/lib/systemd/system/touchpanel@.service",
          "./etc/default/touchpanel"}) {
        EXPECT_NE(contents.text.find(path), std::string::npos) << path << "\n" << contents.text;
    }
    EXPECT_NE(run("dpkg-deb -I " + shell_quote(deb)).text.find("postinst"), std::string::npos);
}

// A new install has the settings file the units read; dpkg keeps the
// owner's edits on upgrade because it is a conffile.
TEST_F(Package, ShipsTheSettingsFileAsAConffile) {
    EXPECT_EQ(control_file("conffiles"), "/etc/default/touchpanel\n");
    EXPECT_EQ(packaged("/etc/default/touchpanel"),
              read_file_or_empty(source_dir() + "/packaging/touchpanel.env"));
    for (const char* unit : {"touchpanel@.service", "pointd.service"}) {
        EXPECT_NE(packaged(std::string("/usr/lib/systemd/system/") + unit)
                      .find("EnvironmentFile=-/etc/default/touchpanel\n"),
                  std::string::npos)
            << unit;
    }
}

TEST_F(Package, HoldsTheDocumentsTheManPagesPointTo) {
    for (const char* doc : {"README.md", "CHANGELOG.md"}) {
        EXPECT_EQ(packaged(std::string("/usr/share/doc/touchpanel/") + doc),
                  read_file_or_empty(source_dir() + "/" + doc))
            << doc;
    }
    // The sim's guide stands beside its examples, the other documents in docs/.
    for (const auto& doc : fs::directory_iterator(source_dir() + "/docs")) {
        const std::string name = doc.path().filename().string();
        if (doc.path().extension() != ".md") {
            continue;
        }
        const std::string where =
            name == "sim.md" ? "/usr/share/doc/touchpanel/" : "/usr/share/doc/touchpanel/docs/";
        EXPECT_EQ(packaged(where + name), read_file_or_empty(doc.path().string())) << name;
    }
    const std::string copyright = packaged("/usr/share/doc/touchpanel/copyright");
    EXPECT_TRUE(copyright.starts_with(
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        << copyright;
    EXPECT_NE(copyright.find("\nFiles: *\n"), std::string::npos) << copyright;
}

// Debian's package checker: no error, and no warning that the package does
// not explain in its override file (lintian applies that file itself).
TEST_F(Package, PassesLintian) {
    ASSERT_TRUE(have_command("lintian"))
        << "lintian (Debian's lintian) is needed: make deps installs it";
    const Output out = run("lintian --fail-on error,warning " + shell_quote(deb));
    EXPECT_EQ(out.status, 0) << out.text;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
    }
}

} // namespace
