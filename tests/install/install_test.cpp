// The installation as an operator gets it: `cmake --install` into a
// temporary DESTDIR, the programs run from there, their man pages and units,
// and the Debian package that CPack makes from the same build.

#include "tests/e2e/e2e_support.hpp"
#include "tests/install/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace tp::e2e;

namespace {

const std::string build_dir = TP_BUILD_DIR;
const std::string prefix = TP_INSTALL_PREFIX;

std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory() || entry.is_symlink()) {
            files.insert(entry.path().lexically_relative(root).string());
        }
    }
    return files;
}

// Installs the build into a fresh DESTDIR once for all tests. The install
// rewrites the build's install_manifest.txt, which `make uninstall` reads:
// the one of a real install is put back afterwards.
class Installed : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        destdir = std::make_unique<TempDir>();
        const std::string manifest = build_dir + "/install_manifest.txt";
        std::optional<std::string> earlier;
        if (fs::exists(manifest)) {
            earlier = read_file_or_empty(manifest);
        }
        install_output =
            run("DESTDIR=" + shell_quote(destdir->path()) + " " TP_CMAKE_COMMAND " --install " +
                shell_quote(build_dir) + " --prefix " + shell_quote(prefix));
        test_manifest = fs::exists(manifest) ? read_file_or_empty(manifest) : "";
        if (earlier) {
            write_file(manifest, *earlier);
        } else {
            fs::remove(manifest);
        }
    }
    static void TearDownTestSuite() { destdir.reset(); }

    static std::string root() { return destdir->path() + prefix; }

    static inline std::unique_ptr<TempDir> destdir;
    static inline Output install_output;
    static inline std::string test_manifest;
};

TEST_F(Installed, PutsEveryFileWhereItBelongs) {
    ASSERT_EQ(install_output.status, 0) << install_output.text;
    std::set<std::string> expected = {
        "bin/touchpanel",
        "bin/pop",
        "bin/POP",
        "bin/pointd",
        "bin/drvsetup",
        "bin/touchpanel-sim",
        "bin/touchpanel-setup",
        "share/man/man1/touchpanel.1.gz",
        "share/man/man1/touchpanel-sim.1.gz",
        "share/man/man1/pop.1.gz",
        "share/man/man1/POP.1.gz",
        "share/man/man8/drvsetup.8.gz",
        "share/man/man8/pointd.8.gz",
        "share/man/man8/touchpanel-setup.8.gz",
        "lib/systemd/system/touchpanel@.service",
        "lib/systemd/system/pointd.service",
        "lib/sysusers.d/touchpanel.conf",
        "lib/tmpfiles.d/touchpanel.conf",
        "lib/systemd/catalog/touchpanel.catalog",
        "share/doc/touchpanel/README.md",
        "share/doc/touchpanel/CHANGELOG.md",
        "share/doc/touchpanel/changelog.gz",
        "share/doc/touchpanel/copyright",
        "share/doc/touchpanel/sim.md",
        "share/doc/touchpanel/examples/host_example.py",
        "share/doc/touchpanel/examples/host_example.sim",
        "share/doc/touchpanel/examples/serial-adapters.conf",
    };
    // Every document the README and the man pages point to; the sim's guide
    // stands beside its examples.
    for (const auto& doc : fs::directory_iterator(source_dir() + "/docs")) {
        if (doc.path().extension() == ".md" && doc.path().filename() != "sim.md") {
            expected.insert("share/doc/touchpanel/docs/" + doc.path().filename().string());
        }
    }
    // The settings file of the units, under the prefix's etc/ (/etc for /usr).
    const std::string settings = TP_SETTINGS_FILE;
    ASSERT_TRUE(fs::exists(destdir->path() + settings)) << settings;
    if (settings.starts_with(prefix + "/")) {
        expected.insert(settings.substr(prefix.size() + 1));
    }
    EXPECT_EQ(read_file_or_empty(destdir->path() + settings),
              read_file_or_empty(source_dir() + "/packaging/touchpanel.env"));
    for (const char* screen : {"SCR0",  "SCR1",  "SCR2",  "SCR3",  "SCR4",  "SCR5",  "SCR6",
                               "SCR7",  "SCR8",  "SCR9",  "SCR10", "SCR11", "SCR13", "SCR14",
                               "SCR15", "SCR16", "SCR17", "SCR20", "SCR21", "SCR22", "SCR27"}) {
        expected.insert(std::string("share/touchpanel/screens/") + screen + ".scr");
    }
    EXPECT_EQ(files_under(root()), expected);

    // POP is the same program as pop under the name the terminal runs.
    EXPECT_EQ(fs::read_symlink(root() + "/bin/POP"), "pop");
    EXPECT_EQ(fs::read_symlink(root() + "/share/man/man1/POP.1.gz"), "pop.1.gz");
    const auto perms = fs::status(root() + "/bin/touchpanel").permissions();
    EXPECT_NE(perms & fs::perms::others_exec, fs::perms::none);
}

TEST_F(Installed, ManifestListsEveryFileForUninstall) {
    ASSERT_EQ(install_output.status, 0) << install_output.text;
    std::istringstream lines(test_manifest);
    std::set<std::string> listed;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.rfind(prefix + "/", 0), 0U) << line;
        listed.insert(line.substr(prefix.size() + 1));
    }
    EXPECT_EQ(listed, files_under(root()));
}

TEST_F(Installed, ProgramsTellTheirVersion) {
    for (const char* program : {"pop", "POP", "pointd", "touchpanel-sim"}) {
        const Output out = run(shell_quote(root() + "/bin/" + program) + " --version");
        EXPECT_EQ(out.status, 0) << program << ": " << out.text;
        EXPECT_NE(out.text.find(TP_VERSION), std::string::npos) << program << ": " << out.text;
    }
}

// The installed terminal, with the installed POP first on PATH and the
// installed screens, shows a shipped screen on a host command.
TEST_F(Installed, TerminalShowsAnInstalledScreen) {
    ASSERT_EQ(install_output.status, 0) << install_output.text;
    Rig rig;
    auto env = rig.environment();
    env["PATH"] = root() + "/bin:/usr/bin:/bin";
    env["POP_SCREENS"] = root() + "/share/touchpanel/screens";
    std::string command = "exec env";
    for (const auto& [name, value] : env) {
        command.append(" ").append(shell_quote(name + "=" + value));
    }
    command.append(" ").append(shell_quote(root() + "/bin/touchpanel"));
    rig.open_point_writer();
    Tmux& tmux = rig.pane;
    tmux.start(command, rig.dir.path());
    const auto end = Clock::now() + 10s;
    while (!(rig.host.configured_by_program() && rig.auxiliary.configured_by_program())) {
        ASSERT_LT(Clock::now(), end) << tmux.dump();
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(50ms);
    rig.host.write("SCR4\r");
    EXPECT_TRUE(tmux.wait_for_text("SCREEN 4", 10s)) << tmux.dump();
    EXPECT_NE(tmux.row(25).find("SCR4"), std::string::npos) << tmux.dump();
}

TEST_F(Installed, ManPagesRenderWithoutWarnings) {
    ASSERT_TRUE(have_command("groff"))
        << "groff (Debian's groff-base) is needed to check the man pages";
    for (const char* page : {"man1/touchpanel.1", "man1/touchpanel-sim.1", "man1/pop.1",
                             "man8/drvsetup.8", "man8/pointd.8", "man8/touchpanel-setup.8"}) {
        const std::string path = root() + "/share/man/" + page + ".gz";
        const Output out =
            run("gzip -dc " + shell_quote(path) + " | groff -man -Tutf8 -t -wall -z");
        EXPECT_EQ(out.status, 0) << page;
        EXPECT_EQ(out.text, "") << page;
        const std::string text = run("gzip -dc " + shell_quote(path)).text;
        EXPECT_NE(text.find(TP_VERSION), std::string::npos) << page << " names no version";
    }
}

// systemd-analyze checks the units as systemd reads them, the terminal's
// with the serial adapters' drop-in in its .d directory. The units name the
// programs at their final paths; the copies checked here name the installed
// programs under DESTDIR instead, so the check can find them.
// From the build tree, before anything is installed: the units that name
// this build's programs.
TEST(BuildTreeUnits, Verify) {
    ASSERT_TRUE(have_command("systemd-analyze"))
        << "systemd-analyze (Debian's systemd) is needed: make deps installs it";
    TempDir units;
    const std::string built = build_dir + "/systemd/build-tree/";
    write_file(units.path() + "/touchpanel@tty2.service",
               read_file_or_empty(built + "touchpanel@.service"));
    write_file(units.path() + "/pointd.service", read_file_or_empty(built + "pointd.service"));
    const Output out = run("systemd-analyze verify --man=no " +
                           shell_quote(units.path() + "/touchpanel@tty2.service") + " " +
                           shell_quote(units.path() + "/pointd.service"));
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, "");
}

TEST_F(Installed, SystemdUnitsVerify) {
    ASSERT_TRUE(have_command("systemd-analyze"))
        << "systemd-analyze (Debian's systemd) is needed: make deps installs it";
    TempDir units;
    for (const auto& [unit, instance] :
         {std::pair{"touchpanel@.service", "touchpanel@tty2.service"},
          std::pair{"pointd.service", "pointd.service"}}) {
        std::string text = read_file_or_empty(root() + "/lib/systemd/system/" + unit);
        const std::string bin = prefix + "/bin/";
        for (auto at = text.find(bin); at != std::string::npos;
             at = text.find(bin, at + root().size())) {
            text.replace(at, bin.size(), root() + "/bin/");
        }
        write_file(units.path() + "/" + instance, text);
    }
    const Output out = run("systemd-analyze verify --man=no " +
                           shell_quote(units.path() + "/touchpanel@tty2.service") + " " +
                           shell_quote(units.path() + "/pointd.service"));
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, "");
    const std::string terminal = read_file_or_empty(units.path() + "/touchpanel@tty2.service");
    for (const char* line :
         {"TTYPath=/dev/%I", "StandardInput=tty", "User=touchpanel",
          "SupplementaryGroups=dialout input", "WorkingDirectory=/run/touchpanel", "Restart=always",
          "After=pointd.service"}) {
        EXPECT_NE(terminal.find(line), std::string::npos) << line;
    }
}

} // namespace
