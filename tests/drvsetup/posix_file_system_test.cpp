/*
 * Runs PosixFileSystem against real directories, links, locks and files. The fixture opens a
 * temporary root once, and the calls that work inside it take that descriptor and a plain name,
 * not a path. New content is first made under a temporary name with create_beside() and then moved
 * to its real name by replace() or place_new(). Several tests change the directory behind the
 * object's back between two calls, to show that a result depends on the state at the time of the
 * call.
 */
#include "drvsetup/posix_file_system.hpp"

#include "drvsetup/names.hpp"
#include "tests/drvsetup/drvsetup_harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace drvsetup {
namespace {

using drvsetup_test::dir_contents;
using drvsetup_test::write_file;

class PosixRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs.open_root(root.path()).dir;
        // A fatal failure in SetUp() keeps the test body from running, so no test works with a
        // descriptor that is not open.
        ASSERT_TRUE(dir.is_open());
    }

    // Members are destroyed in reverse order, so the open descriptor goes before the directory it
    // refers to.
    drvsetup_test::TempDir root;
    PosixFileSystem fs;
    File dir; // the root, open
};

TEST_F(PosixRoot, LookupTellsTheAttributes) {
    write_file(root / "plain.sys", "x");
    write_file(root / "locked.sys", "x");
    ASSERT_EQ(::chmod((root / "locked.sys").c_str(), 0444), 0);
    root.make_dir("folder");
    // The target does not exist, so the attributes say not_found while the kind still shows that
    // the name is taken.
    ASSERT_EQ(::symlink("nowhere", (root / "dangling").c_str()), 0);

    ASSERT_EQ(::symlink("plain.sys", (root / "link").c_str()), 0);
    // A plain open of a FIFO for reading waits for a writer, and none comes here, so a lookup that
    // did so would hang.
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0666), 0);

    struct Case {
        const char* name;
        Attributes attributes; // through a link
        EntryKind kind;        // the entry itself
    };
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
        const RootEntry entry = fs.lookup(dir.fd(), c.name);
        EXPECT_EQ(entry.attributes, c.attributes) << c.name;
        EXPECT_EQ(entry.kind, c.kind) << c.name;
    }
}

TEST_F(PosixRoot, TheHoldKeepsOtherInstallersOut) {
    int busy = 0;
    const auto count_busy = [&] { ++busy; };
    ASSERT_EQ(fs.hold_root(dir.fd(), std::chrono::milliseconds(0), count_busy), Hold::held);
    EXPECT_EQ(busy, 0);
    // A flock() lock belongs to one open of the directory, so a second open conflicts with the
    // first even within the same process.
    File other = fs.open_root(root.path()).dir;
    ASSERT_TRUE(other.is_open());
    EXPECT_EQ(fs.hold_root(other.fd(), std::chrono::milliseconds(120), count_busy), Hold::timed_out)
        << "held while the first root is open";
    EXPECT_EQ(busy, 1) << "told once, however many times it asked again";
    // Closing the last descriptor of an open drops its lock, so a wait of zero is enough for the
    // next hold.
    dir.close();
    EXPECT_EQ(fs.hold_root(other.fd(), std::chrono::milliseconds(0), count_busy), Hold::held)
        << "given up when the root is closed";
}

// A hold given up while another waits for it is taken within the wait.
TEST_F(PosixRoot, AWaitEndsWhenTheHoldIsGivenUp) {
    ASSERT_EQ(::flock(dir.fd(), LOCK_EX | LOCK_NB), 0);
    // The child inherits the descriptor and with it the same open and the same lock.
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::usleep(200 * 1000);
        ::_exit(0); // the lock goes with the last descriptor of its open
    }
    // The parent has to give up its copy, or the lock would outlive the child and the wait below
    // would time out.
    dir.close();
    File other = fs.open_root(root.path()).dir;
    // 20 seconds is an upper bound far above the child's 200 ms; the call returns as soon as it
    // gets the lock.
    EXPECT_EQ(fs.hold_root(other.fd(), std::chrono::seconds(20), [] {}), Hold::held);
    ::waitpid(holder, nullptr, 0);
}

TEST_F(PosixRoot, OpeningARootTellsWhyItFailed) {
    write_file(root / "file", "x");
    // An empty path counts as missing, and a file in place of a directory has an error of its own.
    const std::pair<std::string, int> cases[] = {
        {"", ENOENT}, {root / "missing", ENOENT}, {root / "file", ENOTDIR}};
    for (const auto& [path, error] : cases) {
        const RootDir opened = fs.open_root(path);
        EXPECT_FALSE(opened.dir.is_open()) << path;
        EXPECT_EQ(opened.error, error) << path;
    }
}

// The root's path is resolved once: a root moved away and replaced by a link
// to elsewhere meanwhile still takes every change itself.
TEST_F(PosixRoot, EveryCallWorksInTheRootFirstOpened) {
    drvsetup_test::TempDir elsewhere;
    write_file(root / "config.sys", "files=20\r\n");
    const std::string moved = root.path() + ".old";
    // From here on the root's path leads to the other directory, and only the open descriptor
    // still leads to the real one.
    ASSERT_EQ(::rename(root.path().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), root.path().c_str()), 0);

    EXPECT_EQ(fs.lookup(dir.fd(), "CONFIG.SYS").name, "config.sys");
    NewFile made = fs.create_beside(dir.fd(), "panel.sys");
    ASSERT_TRUE(made.file.is_open());
    // The temporary name is used up by this, which is why it is not among the three entries
    // counted below.
    EXPECT_TRUE(fs.replace(dir.fd(), made.name, "panel.sys"));
    EXPECT_FALSE(fs.keep_aside(dir.fd(), "panel.sys").empty());
    EXPECT_TRUE(fs.status_in_root(dir.fd(), "panel.sys").has_value());
    EXPECT_NE(fs.free_bytes(dir.fd()), std::nullopt);
    EXPECT_TRUE(dir_contents(elsewhere.path()).empty()) << "nothing reached the link's target";
    EXPECT_EQ(dir_contents(moved).size(), 3U) << "config.sys, panel.sys and its second name";

    ::unlink(root.path().c_str());
    // Puts the real directory back under the path that the fixture's TempDir knows.
    ASSERT_EQ(::rename(moved.c_str(), root.path().c_str()), 0);
}

TEST_F(PosixRoot, PlaceNewNeverReplaces) {
    NewFile made = fs.create_beside(dir.fd(), "config.sys");
    ASSERT_TRUE(made.file.is_open());
    // Takes the name after the new file was made, as another program might between the two steps.
    write_file(root / "config.sys", "someone else's");
    EXPECT_FALSE(fs.place_new(dir.fd(), made.name, "config.sys"));
    EXPECT_EQ(drvsetup_test::read_file(root / "config.sys"), "someone else's");
    ::unlink((root / "config.sys").c_str());
    // The refusal above left the temporary file in place, so the same one can be tried again. Once
    // placed it keeps no second name: "config.sys" is the only entry.
    EXPECT_TRUE(fs.place_new(dir.fd(), made.name, "config.sys"));
    EXPECT_EQ(drvsetup_test::dir_contents(root.path()),
              (std::map<std::string, std::string>{{"config.sys", ""}}));
}

TEST_F(PosixRoot, AppendGoesToTheEndAsItIsThenAndSaysWhere) {
    write_file(root / "config.sys", "files=20\r\n");
    File file = fs.open_in_root(dir.fd(), "config.sys", Create::existing_only);
    ASSERT_TRUE(file.is_open());
    // A second writer adds 9 bytes after the file was opened. The append must land behind them, at
    // 10 + 9 = 19, and not at the end as it was on opening.
    const int other = ::open((root / "config.sys").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_EQ(::write(other, "shell=x\r\n", 9), 9);
    ::close(other);
    std::uint64_t at = 0;
    EXPECT_EQ(fs.append(file.fd(), "device=a\r\n", at).count, 10U);
    EXPECT_EQ(at, 19U);
    EXPECT_EQ(drvsetup_test::read_file(root / "config.sys"), "files=20\r\nshell=x\r\ndevice=a\r\n");
    // 29 is the length by now, 10 + 9 + 10. Any answer but no_room will do.
    EXPECT_NE(fs.reserve(file.fd(), 29, 100), Room::no_room);
    EXPECT_EQ(fs.regular_size(file.fd()), 29U) << "room taken without changing the length";
}

// Which file a name leads to: a second name is the same file and counts as
// a link; a symbolic link is a file of its own.
TEST_F(PosixRoot, StatusTellsWhichFileANameIs) {
    write_file(root / "config.sys", "x");
    ASSERT_EQ(::link((root / "config.sys").c_str(), (root / "also").c_str()), 0);
    ASSERT_EQ(::symlink("config.sys", (root / "link").c_str()), 0);
    File file = fs.open_in_root(dir.fd(), "config.sys", Create::existing_only);
    ASSERT_TRUE(file.is_open());
    const auto opened = fs.status(file.fd());
    const auto named = fs.status_in_root(dir.fd(), "config.sys");
    const auto also = fs.status_in_root(dir.fd(), "also");
    const auto link = fs.status_in_root(dir.fd(), "link");
    // The values are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(opened && named && also && link);
    EXPECT_TRUE(same_file(*opened, *named));
    EXPECT_TRUE(same_file(*opened, *also));
    // Holds only if status_in_root() looks at the link itself; following it would lead to
    // "config.sys".
    EXPECT_FALSE(same_file(*opened, *link));
    // The file's own name and "also"; the symbolic link adds nothing to the count.
    EXPECT_EQ(opened->links, 2U);
    EXPECT_EQ(fs.status_in_root(dir.fd(), "missing"), std::nullopt);
}

TEST_F(PosixRoot, LookupChoosesAmongNamesThatDifferOnlyByCase) {
    write_file(root / "Config.Sys", "1");
    write_file(root / "CONFIG.sys", "2");
    EXPECT_EQ(fs.lookup(dir.fd(), "config.sys").name, "CONFIG.sys") << "first in byte order";
    write_file(root / "config.sys", "3");
    EXPECT_EQ(fs.lookup(dir.fd(), "config.sys").name, "config.sys") << "the exact spelling";
    // A name without a match comes back as it was asked for.
    EXPECT_EQ(fs.lookup(dir.fd(), "absent.sys").name, "absent.sys");
}

TEST_F(PosixRoot, ANonRegularFileHasNoLength) {
    File dev_null = fs.open_read("/dev/null");
    ASSERT_TRUE(dev_null.is_open());
    // The device opens like a file, so its kind has to be checked before a length is given.
    EXPECT_EQ(fs.regular_size(dev_null.fd()), std::nullopt);
    EXPECT_FALSE(fs.open_read(root.path()).is_open()) << "a directory does not open";
}

TEST_F(PosixRoot, CreateBesideMakesANewFileEachTime) {
    NewFile first = fs.create_beside(dir.fd(), "panel.sys");
    NewFile second = fs.create_beside(dir.fd(), "panel.sys");
    ASSERT_TRUE(first.file.is_open());
    ASSERT_TRUE(second.file.is_open());
    // Both calls come from one process for one target, while the first file is still there, so
    // neither the process nor the target alone can make the name.
    EXPECT_NE(first.name, second.name);
    // A temporary name that matched the target would be taken for it by a lookup that ignores
    // case.
    EXPECT_FALSE(same_name(first.name, "panel.sys"));
}

} // namespace
} // namespace drvsetup
