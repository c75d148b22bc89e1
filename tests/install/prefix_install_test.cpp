// `make install` as README gives it for a unit-based install without the
// package, in a build tree of its own.

#include "tests/e2e/e2e_support.hpp"
#include "tests/install/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace tp::e2e;

namespace {

const std::string build_dir = TP_BUILD_DIR;

// `make install PREFIX=/usr` after a build configured for another prefix
// (as `make build` or `make test` leave it): every installed path names
// the prefix given to make install. The tree is kept in prefix-test/ so
// that later runs build only what changed.
TEST(MakeInstall, NamesThePrefixItIsGivenWhateverTheBuildWasConfiguredFor) {
    const std::string tree = build_dir + "/prefix-test";
    const Output configured = run(
        TP_CMAKE_COMMAND " -S " + shell_quote(source_dir()) + " -B " + shell_quote(tree) +
        " -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr/local -DTP_TESTS=OFF");
    ASSERT_EQ(configured.status, 0) << configured.text;
    TempDir destdir;
    const Output installed =
        run("make -C " + shell_quote(source_dir()) + " install BUILD=" + shell_quote(tree) +
            " PREFIX=/usr DESTDIR=" + shell_quote(destdir.path()) +
            " JOBS=4 CMAKE_FLAGS=-DTP_TESTS=OFF");
    ASSERT_EQ(installed.status, 0) << installed.text;

    const std::string& root = destdir.path();
    EXPECT_FALSE(fs::exists(root + "/usr/local")) << "something was installed under /usr/local";
    EXPECT_TRUE(fs::exists(root + "/etc/default/touchpanel"));
    for (const char* unit : {"touchpanel@.service", "pointd.service"}) {
        const std::string text = read_file_or_empty(root + "/usr/lib/systemd/system/" + unit);
        EXPECT_NE(text.find("EnvironmentFile=-/etc/default/touchpanel\n"), std::string::npos)
            << unit;
        EXPECT_EQ(text.find("/usr/local"), std::string::npos) << unit << ":\n" << text;
    }
    const std::string terminal =
        read_file_or_empty(root + "/usr/lib/systemd/system/touchpanel@.service");
    EXPECT_NE(terminal.find("ExecStart=/usr/bin/touchpanel\n"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("Environment=PATH=/usr/bin:"), std::string::npos) << terminal;
    // pop looks for the shipped screens under the same prefix.
    const std::string pop = read_file_or_empty(root + "/usr/bin/pop");
    EXPECT_NE(pop.find("/usr/share/touchpanel/screens"), std::string::npos);
    EXPECT_EQ(pop.find("/usr/local/share/touchpanel"), std::string::npos);
}

} // namespace
