#include "config_sys.hpp"

#include "drvsetup_harness.hpp"
#include "faulty_file_system.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace drvsetup {
namespace {

using drvsetup_test::dir_contents;
using drvsetup_test::read_file;
using drvsetup_test::Role;
using drvsetup_test::write_file;

class ConfigSys : public ::testing::Test {
  protected:
    ExitCode update() { return update_config_sys(fs, root.path(), "device=panel.sys", undo); }

    drvsetup_test::TempDir root;
    drvsetup_test::FaultyFileSystem fs;
    ConfigUndo undo;
};

TEST_F(ConfigSys, AppendsTheLineAtTheVeryEnd) {
    const std::pair<std::string, std::string> cases[] = {
        {"files=20\r\n", "files=20\r\ndevice=panel.sys\r\n"},
        {"files=20\r\n\x1a", "files=20\r\ndevice=panel.sys\r\n"}, // the end mark goes
        {"files=20", "files=20device=panel.sys\r\n"},             // the last line runs on
        {"a\x1a"
         "b\x1a\x1a",
         "a\x1a"
         "b\x1a"
         "device=panel.sys\r\n"}, // only the last byte
        {"", "device=panel.sys\r\n"},
        {"\x1a", "device=panel.sys\r\n"},
    };
    for (const auto& [before, after] : cases) {
        write_file(root / "config.sys", before);
        ConfigUndo fresh;
        EXPECT_EQ(update_config_sys(fs, root.path(), "device=panel.sys", fresh),
                  ExitCode::installed_c);
        EXPECT_EQ(read_file(root / "config.sys"), after);
    }
}

TEST_F(ConfigSys, CreatesTheFileWhenThereIsNone) {
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(read_file(root / "config.sys"), "device=panel.sys\r\n");
    EXPECT_TRUE(undo.created);
}

TEST_F(ConfigSys, RunningTwiceAddsTheLineTwice) {
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(read_file(root / "config.sys"), "device=panel.sys\r\ndevice=panel.sys\r\n");
}

TEST_F(ConfigSys, UsesTheFileWhateverTheCaseOfItsName) {
    write_file(root / "CONFIG.SYS", "files=20\r\n");
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(dir_contents(root.path()), (std::map<std::string, std::string>{
                                             {"CONFIG.SYS", "files=20\r\ndevice=panel.sys\r\n"}}));
}

TEST_F(ConfigSys, RefusesWhatCannotBeAppendedTo) {
    EXPECT_EQ(update_config_sys(fs, root / "no-such-drive", "device=x", undo),
              ExitCode::config_unopenable);
    EXPECT_EQ(update_config_sys(fs, "", "device=x", undo), ExitCode::config_unopenable);

    // Read-only by its permissions, even for root, who could write it.
    write_file(root / "config.sys", "files=20\r\n");
    ASSERT_EQ(::chmod((root / "config.sys").c_str(), 0444), 0);
    EXPECT_EQ(update(), ExitCode::config_unopenable);
    EXPECT_EQ(read_file(root / "config.sys"), "files=20\r\n");
    EXPECT_FALSE(undo.changed);
}

// A root that may be searched but not listed: whether "config.sys" is there
// is unknown, so the installer appends to it when it is and makes it when not.
TEST_F(ConfigSys, AnUnlistableRootStillTakesTheLine) {
    struct Unlistable : drvsetup_test::FaultyFileSystem {
        RootEntry lookup(const std::string&, std::string_view name) override {
            return RootEntry{Attributes::access_refused, std::string(name)};
        }
    } unlistable;
    EXPECT_EQ(update_config_sys(unlistable, root.path(), "device=panel.sys", undo),
              ExitCode::installed_c);
    EXPECT_EQ(read_file(root / "config.sys"), "device=panel.sys\r\n");
    EXPECT_TRUE(undo.created);
    restore_config_sys(unlistable, root.path(), undo);
    EXPECT_TRUE(dir_contents(root.path()).empty());

    write_file(root / "config.sys", "files=20\r\n");
    ConfigUndo existing;
    EXPECT_EQ(update_config_sys(unlistable, root.path(), "device=panel.sys", existing),
              ExitCode::installed_c);
    EXPECT_EQ(read_file(root / "config.sys"), "files=20\r\ndevice=panel.sys\r\n");
    EXPECT_FALSE(existing.created);
}

TEST_F(ConfigSys, RefusesADirectoryOfThatName) {
    root.make_dir("Config.Sys");
    EXPECT_EQ(update(), ExitCode::config_unopenable);
    EXPECT_FALSE(undo.changed);
}

// A failed or short write leaves a part of the line behind; the undo record
// must put the file back byte for byte, the end mark included.
TEST_F(ConfigSys, AFailedWriteIsPutBackByteForByte) {
    const std::string before = "files=20\r\nbuffers=10\r\n\x1a";
    const std::pair<const char*, drvsetup_test::WritePlan> plans[] = {
        {"no byte written", {SIZE_MAX, 0}},
        {"half the line written", {4, 9}},
    };
    for (const auto& [what, plan] : plans) {
        write_file(root / "config.sys", before);
        drvsetup_test::FaultyFileSystem faulty;
        faulty.writes[Role::config] = plan;
        ConfigUndo record;
        EXPECT_EQ(update_config_sys(faulty, root.path(), "device=panel.sys", record),
                  ExitCode::config_unwritable)
            << what;
        restore_config_sys(faulty, root.path(), record);
        EXPECT_EQ(read_file(root / "config.sys"), before) << what;
    }
}

TEST_F(ConfigSys, AFailedFlushOrCloseIsAWriteFailure) {
    for (auto* failing : {&fs.failing_sync, &fs.failing_close}) {
        write_file(root / "config.sys", "files=20\r\n");
        failing->insert(Role::config);
        EXPECT_EQ(update(), ExitCode::config_unwritable);
        failing->clear();
        restore_config_sys(fs, root.path(), undo);
        EXPECT_EQ(read_file(root / "config.sys"), "files=20\r\n");
    }
}

TEST_F(ConfigSys, RestoreRemovesAFileTheInstallerMade) {
    EXPECT_EQ(update(), ExitCode::installed_c);
    restore_config_sys(fs, root.path(), undo);
    EXPECT_TRUE(dir_contents(root.path()).empty());
}

TEST_F(ConfigSys, RestorePutsBackTheEndMark) {
    write_file(root / "config.sys", "files=20\r\n\x1a");
    EXPECT_EQ(update(), ExitCode::installed_c);
    restore_config_sys(fs, root.path(), undo);
    EXPECT_EQ(read_file(root / "config.sys"), "files=20\r\n\x1a");
}

TEST_F(ConfigSys, RestoreLeavesAFileAloneThatWasNotChanged) {
    write_file(root / "config.sys", "files=20\r\n");
    restore_config_sys(fs, root.path(), ConfigUndo{});
    EXPECT_EQ(read_file(root / "config.sys"), "files=20\r\n");
}

} // namespace
} // namespace drvsetup
