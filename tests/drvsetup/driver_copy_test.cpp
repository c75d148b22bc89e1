/*
 * Tests the copying of a driver image into a drive root, on real temporary directories behind a
 * file system that can be told to fail. A copy puts the new file under the driver's name and
 * records in an undo object what stood there before. Until that undo is settled, by keeping the
 * copy or restoring the old state, a replaced driver remains in the root under a second name. Most
 * checks compare the whole directory, so a stray file fails them as surely as wrong bytes do.
 */
#include "drvsetup/driver_copy.hpp"

#include "tests/drvsetup/drvsetup_harness.hpp"
#include "tests/drvsetup/faulty_file_system.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace drvsetup {
namespace {

using drvsetup_test::dir_contents;
using drvsetup_test::read_file;
using drvsetup_test::Role;
using drvsetup_test::write_file;
using Files = std::map<std::string, std::string>;

class DriverCopy : public ::testing::Test {
  protected:
    // The image is written to a real file first because the copy takes both the bytes and the open
    // source. A fatal failure here keeps the test body from running with a source or root that is
    // not open.
    void SetUp() override {
        write_file(sources / "panel.sys", image);
        source = fs.open_read(sources / "panel.sys");
        ASSERT_TRUE(source.is_open());
        root_dir = fs.open_root(root.path()).dir;
        ASSERT_TRUE(root_dir.is_open());
    }

    // A successful copy closes the source, so a test that copies again has to open it anew first.
    ExitCode copy(const std::string& name = "panel.sys") {
        return write_driver_file(fs, root_dir.fd(), name, image, source, undo);
    }

    drvsetup_test::TempDir root;
    drvsetup_test::TempDir sources;
    drvsetup_test::FaultyFileSystem fs;
    const std::string image = drvsetup_test::driver_image(5000);
    File source;
    File root_dir;
    DriverUndo undo;
};

TEST_F(DriverCopy, WritesTheImageAndClosesTheSource) {
    EXPECT_EQ(copy(), ExitCode::installed_c);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"panel.sys", image}}));
    EXPECT_FALSE(source.is_open());
}

TEST_F(DriverCopy, WritesOnAfterShortWrites) {
    // At most 777 bytes go out per write, with no failure planned. A 5000-byte image would need
    // seven writes, the last of 338 bytes, so the copy has to continue from where each write
    // stopped.
    fs.writes[Role::copy] = {777, std::nullopt};
    EXPECT_EQ(copy(), ExitCode::installed_c);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"panel.sys", image}}));
}

TEST_F(DriverCopy, ReplacesAnExistingFileWhateverTheCaseOfItsName) {
    write_file(root / "PANEL.SYS", "old driver");
    ASSERT_EQ(::chmod((root / "PANEL.SYS").c_str(), 0640), 0);
    EXPECT_EQ(copy(), ExitCode::installed_c);
    // Without this step the old driver would still be there under its second name, and the
    // comparison below would find two files.
    keep_driver_file(fs, root_dir.fd(), undo);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"PANEL.SYS", image}}));
    struct stat st {};
    ASSERT_EQ(::stat((root / "PANEL.SYS").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the copy keeps the permissions it replaces";
}

TEST_F(DriverCopy, RefusesAReadOnlyTargetOrADirectory) {
    write_file(root / "panel.sys", "old driver");
    // No write bit is left for anyone, and the refusal must come with the old driver untouched.
    ASSERT_EQ(::chmod((root / "panel.sys").c_str(), 0444), 0);
    EXPECT_EQ(copy(), ExitCode::target_read_only);
    EXPECT_EQ(read_file(root / "panel.sys"), "old driver");

    root.make_dir("other.sys");
    // A directory under the name has a code of its own, different from that of a read-only file.
    EXPECT_EQ(copy("other.sys"), ExitCode::target_unopenable);
}

TEST_F(DriverCopy, AMissingDriveIsAnAttributeFailure) {
    // The descriptor -1 stands for a root that could not be opened; the result is the same code as
    // for a read-only target.
    EXPECT_EQ(write_driver_file(fs, -1, "panel.sys", image, source, undo),
              ExitCode::target_read_only);
}

// Writing the target in place would leave a partial file after a failure;
// the copy goes to a new file, so the old driver stays whole and nothing new
// stays behind.
TEST_F(DriverCopy, AFailedCopyLeavesTheOldDriverAndNoPartialFile) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*fault)(drvsetup_test::FaultyFileSystem&);
        ExitCode code;
    };
    const Case cases[] = {
        {"write fails",
         [](auto& f) {
             f.writes[Role::copy] = {SIZE_MAX, 0};
         },
         ExitCode::target_unwritable},
        {"write falls short, then fails",
         [](auto& f) {
             // Writes of up to 1000 bytes succeed until 3000 are out, then fail, so a partial file
             // really exists and has to be removed.
             f.writes[Role::copy] = {1000, 3000};
         },
         ExitCode::target_unwritable},
        {"flush fails", [](auto& f) { f.failing_sync.insert(Role::copy); },
         ExitCode::target_unwritable},
        {"close fails", [](auto& f) { f.failing_close.insert(Role::copy); },
         ExitCode::target_unwritable},
        {"rename fails", [](auto& f) { f.failing_replace = true; }, ExitCode::target_unwritable},
        {"no new file", [](auto& f) { f.failing_create = true; }, ExitCode::target_unopenable},
    };
    for (const Case& c : cases) {
        // Each fault runs with and without an earlier driver, since the state to be left behind
        // differs: the old file alone, or an empty root.
        for (const bool existing : {true, false}) {
            drvsetup_test::TempDir drive;
            if (existing) {
                write_file(drive / "panel.sys", "old driver");
            }
            // A new file system for every run keeps one case's fault from reaching the next.
            drvsetup_test::FaultyFileSystem faulty;
            c.fault(faulty);
            File from = faulty.open_read(sources / "panel.sys");
            DriverUndo failed;
            const File drive_dir = faulty.open_root(drive.path()).dir;
            EXPECT_EQ(write_driver_file(faulty, drive_dir.fd(), "panel.sys", image, from, failed),
                      c.code)
                << c.what;
            const Files expected = existing ? Files{{"panel.sys", "old driver"}} : Files{};
            EXPECT_EQ(dir_contents(drive.path()), expected)
                << c.what << (existing ? " (replacing a driver)" : " (no driver before)");
        }
    }
}

// A failure after the copy (the device line could not be written) puts back
// what stood under the driver's name: the earlier driver, or nothing.
TEST_F(DriverCopy, TheCopyCanBeTakenBackOrKept) {
    EXPECT_EQ(copy(), ExitCode::installed_c);
    // With no earlier driver, restoring means removing the copy.
    restore_driver_file(fs, root_dir.fd(), undo);
    EXPECT_TRUE(dir_contents(root.path()).empty()) << "no driver stood there before";

    write_file(root / "PANEL.SYS", "old driver");
    // The first copy closed the source. The same undo object can be used again because the restore
    // above has settled it.
    source = fs.open_read(sources / "panel.sys");
    EXPECT_EQ(copy(), ExitCode::installed_c);
    EXPECT_EQ(dir_contents(root.path()).size(), 2U) << "the earlier driver under a second name";
    // The old driver returns with its own spelling, PANEL.SYS, although the copy was asked for as
    // panel.sys.
    restore_driver_file(fs, root_dir.fd(), undo);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"PANEL.SYS", "old driver"}}));

    source = fs.open_read(sources / "panel.sys");
    EXPECT_EQ(copy(), ExitCode::installed_c);
    // Keeping is the other way to settle the undo: the second name goes, and the image remains
    // under the old spelling.
    keep_driver_file(fs, root_dir.fd(), undo);
    EXPECT_EQ(dir_contents(root.path()), (Files{{"PANEL.SYS", image}}));
}

} // namespace
} // namespace drvsetup
