#include "drvsetup/config_sys.hpp"

#include "tests/drvsetup/drvsetup_harness.hpp"
#include "tests/drvsetup/faulty_file_system.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace drvsetup {
namespace {

using drvsetup_test::dir_contents;
using drvsetup_test::read_file;
using drvsetup_test::Role;
using drvsetup_test::write_file;
using Files = std::map<std::string, std::string>;

// The drive root at `path`, open as the installation opens it.
File open_root(FileSystem& fs, const std::string& path) {
    return fs.open_root(path).dir;
}

// Both halves of the update, as the installation runs them around the copy,
// in the root at `path` (a path that opens no root: the drive does not exist).
ExitCode update(FileSystem& fs, const std::string& path, ConfigChange& change) {
    const File root = open_root(fs, path);
    const ExitCode opened = open_config_sys(fs, root.fd(), "device=panel.sys", change);
    return opened == ExitCode::installed_c ? write_device_line(fs, root.fd(), change) : opened;
}

class ConfigSys : public ::testing::Test {
  protected:
    ExitCode update() { return drvsetup::update(fs, root.path(), change); }

    drvsetup_test::TempDir root;
    drvsetup_test::FaultyFileSystem fs;
    ConfigChange change;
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
        ConfigChange fresh;
        EXPECT_EQ(drvsetup::update(fs, root.path(), fresh), ExitCode::installed_c);
        EXPECT_EQ(read_file(root / "config.sys"), after);
    }
}

// Until the second half, the drive shows nothing of the change: the file as
// it was, or no "config.sys" at all; dropping the change leaves it so.
TEST_F(ConfigSys, NothingShowsBeforeTheLineIsWritten) {
    const std::optional<std::string> befores[] = {std::nullopt, "files=20\r\n\x1a", "files=20"};
    for (const auto& before : befores) {
        drvsetup_test::TempDir drive;
        Files files;
        if (before) {
            files["config.sys"] = *before;
            write_file(drive / "config.sys", *before);
        }
        ConfigChange opened;
        const File root_dir = open_root(fs, drive.path());
        ASSERT_EQ(open_config_sys(fs, root_dir.fd(), "device=panel.sys", opened),
                  ExitCode::installed_c);
        Files shown = dir_contents(drive.path());
        if (!before) {
            ASSERT_EQ(shown.size(), 1U);
            EXPECT_EQ(shown.begin()->second, "") << "a new file under a name of its own";
            EXPECT_NE(shown.begin()->first, "config.sys");
        } else {
            EXPECT_EQ(shown, files);
        }
        drop_config_change(fs, root_dir.fd(), opened);
        EXPECT_EQ(dir_contents(drive.path()), files);
    }
}

TEST_F(ConfigSys, CreatesTheFileWhenThereIsNone) {
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"config.sys", "device=panel.sys\r\n"}}));
}

TEST_F(ConfigSys, RunningTwiceAddsTheLineTwice) {
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(read_file(root / "config.sys"), "device=panel.sys\r\ndevice=panel.sys\r\n");
}

TEST_F(ConfigSys, UsesTheFileWhateverTheCaseOfItsName) {
    write_file(root / "CONFIG.SYS", "files=20\r\n");
    EXPECT_EQ(update(), ExitCode::installed_c);
    EXPECT_EQ(dir_contents(root.path()),
              (Files{{"CONFIG.SYS", "files=20\r\ndevice=panel.sys\r\n"}}));
}

TEST_F(ConfigSys, RefusesWhatCannotBeAppendedTo) {
    EXPECT_EQ(drvsetup::update(fs, root / "no-such-drive", change), ExitCode::config_unopenable);
    EXPECT_EQ(drvsetup::update(fs, "", change), ExitCode::config_unopenable);

    // Read-only by its permissions, even for root, who could write it.
    write_file(root / "config.sys", "files=20\r\n");
    ASSERT_EQ(::chmod((root / "config.sys").c_str(), 0444), 0);
    EXPECT_EQ(update(), ExitCode::config_unopenable);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"config.sys", "files=20\r\n"}}));
}

// A "config.sys" that is a link would take a line of the caller's choosing
// wherever it points, as root; a FIFO or a device is no configuration file.
// Each is refused as a file that cannot be opened, and nothing changes.
TEST_F(ConfigSys, RefusesALinkOrAnythingButARegularFile) {
    drvsetup_test::TempDir outside;
    write_file(outside / "passwd", "root:x:0:0\n");
    const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
        {"a link to a file elsewhere",
         [&](const std::string& at) { ::symlink((outside / "passwd").c_str(), at.c_str()); }},
        {"a link to a missing file",
         [&](const std::string& at) { ::symlink((outside / "new").c_str(), at.c_str()); }},
        {"a link to a directory",
         [&](const std::string& at) { ::symlink(outside.path().c_str(), at.c_str()); }},
        {"a relative link", [](const std::string& at) { ::symlink("../x", at.c_str()); }},
        {"a FIFO", [](const std::string& at) { ::mkfifo(at.c_str(), 0666); }},
    };
    for (const auto& [what, make] : cases) {
        for (const char* spelling : {"config.sys", "CONFIG.SYS"}) {
            drvsetup_test::TempDir drive;
            make(drive / spelling);
            const Files before = dir_contents(outside.path());
            ConfigChange refused;
            EXPECT_EQ(drvsetup::update(fs, drive.path(), refused), ExitCode::config_unopenable)
                << what << " as " << spelling;
            EXPECT_EQ(dir_contents(outside.path()), before) << what;
            struct stat st {};
            EXPECT_EQ(::lstat((drive / spelling).c_str(), &st), 0) << what;
            EXPECT_FALSE(S_ISREG(st.st_mode)) << what << ": left as it was";
            const auto entries = std::distance(std::filesystem::directory_iterator(drive.path()),
                                               std::filesystem::directory_iterator());
            EXPECT_EQ(entries, 1) << what << ": nothing added";
        }
    }
}

// A "config.sys" with a second name may be a file outside the root as well
// (a hard link made to it there); appending would change that file too.
TEST_F(ConfigSys, RefusesAFileWithASecondName) {
    drvsetup_test::TempDir outside;
    write_file(outside / "passwd", "root:x:0:0\n");
    ASSERT_EQ(::link((outside / "passwd").c_str(), (root / "CONFIG.SYS").c_str()), 0);
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (outside / "passwd").c_str(), long_ago, 0), 0);
    EXPECT_EQ(update(), ExitCode::config_unopenable);
    EXPECT_EQ(read_file(outside / "passwd"), "root:x:0:0\n");
    EXPECT_EQ(dir_contents(root.path()), (Files{{"CONFIG.SYS", "root:x:0:0\n"}}));
    struct stat st {};
    ASSERT_EQ(::stat((outside / "passwd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "not even its time changed";
}

// Swapped in for a file between the look and the open, a link is not
// followed either.
TEST_F(ConfigSys, TheOpenDoesNotFollowALink) {
    drvsetup_test::TempDir outside;
    write_file(outside / "passwd", "root:x:0:0\n");
    ASSERT_EQ(::symlink((outside / "passwd").c_str(), (root / "config.sys").c_str()), 0);
    EXPECT_FALSE(
        fs.open_in_root(open_root(fs, root.path()).fd(), "config.sys", Create::existing_only)
            .is_open());
    EXPECT_EQ(read_file(outside / "passwd"), "root:x:0:0\n");
}

// A root that may be searched but not listed: whether "config.sys" is there
// is unknown, so the installer appends to it when it is and makes it when not.
TEST_F(ConfigSys, AnUnlistableRootStillTakesTheLine) {
    struct Unlistable : drvsetup_test::FaultyFileSystem {
        RootEntry lookup(int, std::string_view name) override {
            return RootEntry{Attributes::access_refused, EntryKind::none, std::string(name)};
        }
    } unlistable;
    EXPECT_EQ(drvsetup::update(unlistable, root.path(), change), ExitCode::installed_c);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"config.sys", "device=panel.sys\r\n"}}));

    write_file(root / "config.sys", "files=20\r\n");
    ConfigChange existing;
    EXPECT_EQ(drvsetup::update(unlistable, root.path(), existing), ExitCode::installed_c);
    EXPECT_EQ(read_file(root / "config.sys"), "files=20\r\ndevice=panel.sys\r\n");
}

TEST_F(ConfigSys, RefusesADirectoryOfThatName) {
    root.make_dir("Config.Sys");
    EXPECT_EQ(update(), ExitCode::config_unopenable);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"Config.Sys", "<dir>"}}));
}

// No room on the drive for the line: a write failure, found before anything
// else is done, with nothing changed.
TEST_F(ConfigSys, NoRoomForTheLineIsAWriteFailure) {
    fs.room_answer = Room::no_room;
    const File root_dir = open_root(fs, root.path());
    EXPECT_EQ(open_config_sys(fs, root_dir.fd(), "device=panel.sys", change),
              ExitCode::config_unwritable);
    EXPECT_TRUE(dir_contents(root.path()).empty()) << "no new file left";
    write_file(root / "config.sys", "files=20\r\n\x1a");
    EXPECT_EQ(open_config_sys(fs, root_dir.fd(), "device=panel.sys", change),
              ExitCode::config_unwritable);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"config.sys", "files=20\r\n\x1a"}}));
}

// A failed or short write leaves a part of the line behind; it is taken back
// byte for byte, the end mark included, and a new file is removed.
TEST_F(ConfigSys, AFailedWriteIsPutBackByteForByte) {
    const std::optional<std::string> befores[] = {"files=20\r\nbuffers=10\r\n\x1a",
                                                  "files=20\r\nbuffers=10\r\n", std::nullopt};
    const std::pair<const char*, drvsetup_test::WritePlan> plans[] = {
        {"no byte written", {SIZE_MAX, 0}},
        {"half the line written", {4, 9}},
    };
    for (const auto& before : befores) {
        for (const auto& [what, plan] : plans) {
            drvsetup_test::TempDir drive;
            if (before) {
                write_file(drive / "config.sys", *before);
            }
            drvsetup_test::FaultyFileSystem faulty;
            faulty.writes[Role::config] = plan;
            ConfigChange failing;
            EXPECT_EQ(drvsetup::update(faulty, drive.path(), failing), ExitCode::config_unwritable)
                << what;
            const Files unchanged = before ? Files{{"config.sys", *before}} : Files{};
            EXPECT_EQ(dir_contents(drive.path()), unchanged) << what;
        }
    }
}

TEST_F(ConfigSys, AFailedFlushOrCloseIsAWriteFailure) {
    for (auto* failing : {&fs.failing_sync, &fs.failing_close}) {
        for (const char* before : {"files=20\r\n", "files=20\r\n\x1a"}) {
            write_file(root / "config.sys", before);
            failing->insert(Role::config);
            EXPECT_EQ(update(), ExitCode::config_unwritable);
            failing->clear();
            EXPECT_EQ(read_file(root / "config.sys"), before);
        }
    }
}

// Taking a failed line back removes exactly its bytes: what someone else
// appended meanwhile stays, and so does the end mark the line went over.
TEST_F(ConfigSys, TakingTheLineBackKeepsWhatOthersAppended) {
    struct AppendedMeanwhile : drvsetup_test::FaultyFileSystem {
        bool sync(int fd) override {
            if (!appended) {
                appended = true;
                const int other = ::open(path.c_str(), O_WRONLY | O_APPEND);
                EXPECT_EQ(::write(other, "shell=x\r\n", 9), 9);
                ::close(other);
                return false;
            }
            return FaultyFileSystem::sync(fd);
        }
        std::string path;
        bool appended = false;
    };
    const std::pair<std::string, std::string> cases[] = {
        {"files=20\r\n", "files=20\r\nshell=x\r\n"},
        {"files=20\r\n\x1a", "files=20\r\n\x1ashell=x\r\n"},
    };
    for (const auto& [before, after] : cases) {
        write_file(root / "config.sys", before);
        AppendedMeanwhile others;
        others.path = root / "config.sys";
        ConfigChange failing;
        EXPECT_EQ(drvsetup::update(others, root.path(), failing), ExitCode::config_unwritable);
        EXPECT_EQ(read_file(root / "config.sys"), after);
    }
}

} // namespace
} // namespace drvsetup
