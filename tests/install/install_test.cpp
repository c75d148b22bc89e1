// The installation as an operator gets it: `cmake --install` into a
// temporary DESTDIR, the programs run from there, their man pages and units,
// and the Debian package that CPack makes from the same build.

#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace tp::e2e;

namespace {

const std::string build_dir = TP_BUILD_DIR;
const std::string prefix = TP_INSTALL_PREFIX;

struct Output {
    int status = -1;
    std::string text;  // standard output and standard error together
};

Output run(const std::string& command) {
    Output out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.text.append(buffer.data(), got);
    }
    const int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

bool have_command(const std::string& name) {
    return run("command -v " + shell_quote(name)).status == 0;
}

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
            earlier = read_file(manifest);
        }
        install_output = run("DESTDIR=" + shell_quote(destdir->path()) + " " TP_CMAKE_COMMAND " --install " +
                             shell_quote(build_dir) + " --prefix " + shell_quote(prefix));
        test_manifest = fs::exists(manifest) ? read_file(manifest) : "";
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
        "share/man/man1/touchpanel.1",
        "share/man/man1/touchpanel-sim.1",
        "share/man/man1/pop.1",
        "share/man/man1/POP.1",
        "share/man/man8/drvsetup.8",
        "share/man/man8/pointd.8",
        "lib/systemd/system/touchpanel@.service",
        "lib/systemd/system/pointd.service",
        "lib/sysusers.d/touchpanel.conf",
        "lib/tmpfiles.d/touchpanel.conf",
        "share/doc/touchpanel/README.md",
        "share/doc/touchpanel/CHANGELOG.md",
        "share/doc/touchpanel/examples/touchpanel.env",
        "share/doc/touchpanel/sim.md",
        "share/doc/touchpanel/examples/host_example.py",
        "share/doc/touchpanel/examples/host_example.sim",
    };
    for (const char* screen : {"SCR0",  "SCR1",  "SCR2",  "SCR3",  "SCR4",  "SCR5",  "SCR6",
                               "SCR7",  "SCR8",  "SCR9",  "SCR10", "SCR11", "SCR13", "SCR14",
                               "SCR15", "SCR16", "SCR17", "SCR20", "SCR21", "SCR22", "SCR27"}) {
        expected.insert(std::string("share/touchpanel/screens/") + screen + ".scr");
    }
    EXPECT_EQ(files_under(root()), expected);

    // POP is the same program as pop under the name the terminal runs.
    EXPECT_EQ(fs::read_symlink(root() + "/bin/POP"), "pop");
    EXPECT_EQ(fs::read_symlink(root() + "/share/man/man1/POP.1"), "pop.1");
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
    ASSERT_TRUE(have_command("groff")) << "groff (Debian's groff-base) is needed to check the man pages";
    for (const char* page : {"man1/touchpanel.1", "man1/touchpanel-sim.1", "man1/pop.1", "man8/drvsetup.8",
                             "man8/pointd.8"}) {
        const std::string path = root() + "/share/man/" + page;
        const Output out = run("groff -man -Tutf8 -t -wall -z " + shell_quote(path));
        EXPECT_EQ(out.status, 0) << page;
        EXPECT_EQ(out.text, "") << page;
        const std::string text = read_file(path);
        EXPECT_NE(text.find(TP_VERSION), std::string::npos) << page << " names no version";
    }
}

// systemd-analyze checks the units as systemd reads them. The units name
// the programs at their final paths; the copies checked here name the
// installed programs under DESTDIR instead, so the check can find them.
TEST_F(Installed, SystemdUnitsVerify) {
    if (!have_command("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not on this machine";
    }
    TempDir units;
    for (const auto& [unit, instance] : {std::pair{"touchpanel@.service", "touchpanel@tty2.service"},
                                         std::pair{"pointd.service", "pointd.service"}}) {
        std::string text = read_file(root() + "/lib/systemd/system/" + unit);
        const std::string bin = prefix + "/bin/";
        for (auto at = text.find(bin); at != std::string::npos; at = text.find(bin, at + root().size())) {
            text.replace(at, bin.size(), root() + "/bin/");
        }
        write_file(units.path() + "/" + instance, text);
    }
    const Output out = run("systemd-analyze verify --man=no " + shell_quote(units.path() + "/touchpanel@tty2.service") +
                           " " + shell_quote(units.path() + "/pointd.service"));
    EXPECT_EQ(out.status, 0) << out.text;
    EXPECT_EQ(out.text, "");
    const std::string terminal = read_file(units.path() + "/touchpanel@tty2.service");
    for (const char* line : {"TTYPath=/dev/%I", "StandardInput=tty", "User=touchpanel",
                             "SupplementaryGroups=dialout input", "WorkingDirectory=/run/touchpanel",
                             "Restart=always", "After=pointd.service"}) {
        EXPECT_NE(terminal.find(line), std::string::npos) << line;
    }
}

TEST(Package, BuildsWithTheRunTimeDependenciesOnly) {
#ifdef TP_INSTRUMENTED_BUILD
    GTEST_SKIP() << "packages are built from uninstrumented builds";
#else
    if (!have_command("dpkg-deb") || !have_command("dpkg-shlibdeps")) {
        GTEST_SKIP() << "dpkg-deb and dpkg-shlibdeps (Debian's dpkg-dev) are needed";
    }
    TempDir out_dir;
    const Output built = run("cd " + shell_quote(build_dir) + " && " TP_CPACK_COMMAND " -G DEB -B " +
                             shell_quote(out_dir.path()));
    ASSERT_EQ(built.status, 0) << built.text;
    const std::string deb = out_dir.path() + "/touchpanel_" TP_VERSION "_amd64.deb";
    ASSERT_TRUE(fs::exists(deb)) << built.text;

    const Output depends = run("dpkg-deb -f " + shell_quote(deb) + " Depends");
    ASSERT_EQ(depends.status, 0) << depends.text;
    for (const char* library : {"libc6", "libstdc++6", "libevdev2"}) {
        EXPECT_NE(depends.text.find(library), std::string::npos) << depends.text;
    }
    for (const char* build_only : {"-dev", "gtest", "gmock", "benchmark", "asan", "ubsan"}) {
        EXPECT_EQ(depends.text.find(build_only), std::string::npos) << depends.text;
    }
    EXPECT_EQ(run("dpkg-deb -f " + shell_quote(deb) + " Package").text, "touchpanel\n");
    EXPECT_EQ(run("dpkg-deb -f " + shell_quote(deb) + " Version").text, TP_VERSION "\n");

    const Output contents = run("dpkg-deb -c " + shell_quote(deb));
    for (const std::string path : {"/bin/touchpanel", "/bin/touchpanel-sim", "/bin/POP -> pop", "/share/man/man1/touchpanel.1",
                                   "/share/touchpanel/screens/SCR1.scr", "/lib/systemd/system/touchpanel@.service"}) {
        EXPECT_NE(contents.text.find(std::string(".").append(prefix).append(path)), std::string::npos) << path << "\n" << contents.text;
    }
    const Output scripts = run("dpkg-deb -I " + shell_quote(deb));
    EXPECT_NE(scripts.text.find("postinst"), std::string::npos) << scripts.text;
#endif
}

} // namespace
