/*
 * Exercises PosixFileSystem on real temporary directories: looking names up regardless of case,
 * locking the root, making and placing new files, appending, and asking for sizes and free space.
 * The tests set up awkward entries directly and then check what the class reports. Where a rival
 * matters, such as another lock holder or writer, a second descriptor in the same process plays
 * its part.
 */
#include "posix_file_system.hpp"

#include "drvsetup_harness.hpp"
#include "names.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace drvsetup {
namespace {

using drvsetup_test::write_file;

class PosixRoot : public ::testing::Test {
  protected:
    drvsetup_test::TempDir root;
    PosixFileSystem fs;
};

TEST_F(PosixRoot, LookupTellsTheAttributes) {
    write_file(root / "plain.sys", "x");
    write_file(root / "locked.sys", "x");
    ASSERT_EQ(::chmod((root / "locked.sys").c_str(), 0444), 0);
    root.make_dir("folder");
    ASSERT_EQ(::symlink("nowhere", (root / "dangling").c_str()), 0);

    ASSERT_EQ(::symlink("plain.sys", (root / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0666), 0);

    struct Case {
        const char* name;
        Attributes attributes; // through a link
        EntryKind kind;        // the entry itself
    };
    // The two columns differ for links: attributes follow the link, while kind describes the entry
    // itself. That is how a dangling link (not_found, symbolic_link) is told from an absent name
    // (not_found, none).
    const Case cases[] = {
        {"plain.sys", Attributes::normal, EntryKind::regular},
        {"PLAIN.SYS", Attributes::normal, EntryKind::regular},
        {"locked.sys", Attributes::read_only, EntryKind::regular},
        {"folder", Attributes::directory, EntryKind::directory},
        {"missing.sys", Attributes::not_found, EntryKind::none},
        {"dangling", Attributes::not_found, EntryKind::symbolic_link},
        {"link", Attributes::normal, EntryKind::symbolic_link},
        {"fifo", Attributes::normal, EntryKind::special},
    };
    for (const Case& c : cases) {
        const RootEntry entry = fs.lookup(root.path(), c.name);
        EXPECT_EQ(entry.attributes, c.attributes) << c.name;
        EXPECT_EQ(entry.kind, c.kind) << c.name;
    }
}

TEST_F(PosixRoot, TheLockKeepsOtherInstallersOut) {
    File lock = fs.lock_root(root.path());
    ASSERT_TRUE(lock.is_open());
    // An flock lock belongs to the open file description, so a second open() of the directory
    // competes with the first even within one process.
    const int other = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // LOCK_NB is needed, since a blocking request would wait for a lock that this same thread
    // holds.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held while the lock is open";
    EXPECT_EQ(errno, EWOULDBLOCK);
    lock.close();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "given up when it is closed";
    ::close(other);
    EXPECT_FALSE(fs.lock_root(root / "missing").is_open());
    EXPECT_FALSE(fs.lock_root("").is_open());
}

TEST_F(PosixRoot, PlaceNewNeverReplaces) {
    NewFile made = fs.create_beside(root.path(), "config.sys");
    ASSERT_TRUE(made.file.is_open());
    write_file(root / "config.sys", "someone else's");
    EXPECT_FALSE(fs.place_new(root.path(), made.name, "config.sys"));
    EXPECT_EQ(drvsetup_test::read_file(root / "config.sys"), "someone else's");
    ::unlink((root / "config.sys").c_str());
    // The refused call must have left the temporary file in place, because its name is used again
    // here. Afterwards config.sys alone remains, so the temporary name is gone.
    EXPECT_TRUE(fs.place_new(root.path(), made.name, "config.sys"));
    EXPECT_EQ(drvsetup_test::dir_contents(root.path()),
              (std::map<std::string, std::string>{{"config.sys", ""}}));
}

TEST_F(PosixRoot, AppendGoesToTheEndAsItIsThenAndSaysWhere) {
    write_file(root / "config.sys", "files=20\r\n");
    File file = fs.open_in_root(root.path(), "config.sys", Create::existing_only);
    ASSERT_TRUE(file.is_open());
    const int other = ::open((root / "config.sys").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(::write(other, "shell=x\r\n", 9), 9);
    ::close(other);
    std::uint64_t at = 0;
    EXPECT_EQ(fs.append(file.fd(), "device=a\r\n", at).count, 10U);
    // The first line's 10 bytes and the other writer's 9 put the new line at 19, not at 10, where
    // the file ended when it was opened. Its own 10 bytes bring the length to 29.
    EXPECT_EQ(at, 19U);
    EXPECT_EQ(drvsetup_test::read_file(root / "config.sys"), "files=20\r\nshell=x\r\ndevice=a\r\n");
    EXPECT_NE(fs.reserve(file.fd(), 29, 100), Room::no_room);
    EXPECT_EQ(fs.regular_size(file.fd()), 29U) << "room taken without changing the length";
}

TEST_F(PosixRoot, ADriveThatIsNoDirectoryDoesNotExist) {
    write_file(root / "file", "x");
    for (const std::string& drive : {std::string(), root.file("file"), root.file("missing")}) {
        // A bad root gives failed, whereas a name absent from a good root gives not_found.
        EXPECT_EQ(fs.lookup(drive, "config.sys").attributes, Attributes::failed) << drive;
        EXPECT_EQ(fs.free_bytes(drive), std::nullopt) << drive;
    }
    EXPECT_NE(fs.free_bytes(root.path()), std::nullopt);
}

TEST_F(PosixRoot, LookupChoosesAmongNamesThatDifferOnlyByCase) {
    // Needs a file system that tells case apart; elsewhere the two names would be one file.
    write_file(root / "Config.Sys", "1");
    write_file(root / "CONFIG.sys", "2");
    EXPECT_EQ(fs.lookup(root.path(), "config.sys").name, "CONFIG.sys") << "first in byte order";
    write_file(root / "config.sys", "3");
    EXPECT_EQ(fs.lookup(root.path(), "config.sys").name, "config.sys") << "the exact spelling";
    // When nothing matches, the name comes back as it was asked for.
    EXPECT_EQ(fs.lookup(root.path(), "absent.sys").name, "absent.sys");
}

TEST_F(PosixRoot, ANonRegularFileHasNoLength) {
    File dev_null = fs.open_read("/dev/null");
    ASSERT_TRUE(dev_null.is_open());
    EXPECT_EQ(fs.regular_size(dev_null.fd()), std::nullopt);
    EXPECT_FALSE(fs.open_read(root.path()).is_open()) << "a directory does not open";
}

TEST_F(PosixRoot, CreateBesideMakesANewFileEachTime) {
    NewFile first = fs.create_beside(root.path(), "panel.sys");
    NewFile second = fs.create_beside(root.path(), "panel.sys");
    ASSERT_TRUE(first.file.is_open());
    ASSERT_TRUE(second.file.is_open());
    // Both files are still there, so the second call has to find a free name instead of reusing
    // the first.
    EXPECT_NE(first.name, second.name);
    EXPECT_FALSE(same_name(first.name, "panel.sys"));
}

TEST(RootPath, JoinsWithOneSlash) {
    EXPECT_EQ(root_path("/mnt/c", "config.sys"), "/mnt/c/config.sys");
    // A slash already at the end of the root is not doubled.
    EXPECT_EQ(root_path("/mnt/c/", "config.sys"), "/mnt/c/config.sys");
    EXPECT_EQ(root_path("/", "config.sys"), "/config.sys");
}

} // namespace
} // namespace drvsetup
