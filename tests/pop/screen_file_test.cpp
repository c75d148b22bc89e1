/*
 * Checks the two halves of finding a screen file: building the ordered list of directories, and
 * walking it until an entry of the wanted name turns up. The tests plant files in a temporary tree
 * so that stopping at the wrong directory gives a visibly different result. A file that is not
 * there lets the search go on, while an entry that is there but cannot be read ends it.
 */
#include "pop/screen_file.hpp"

#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/unprivileged_child.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using pop::ScreenFileStatus;
namespace fs = std::filesystem;

TEST(ScreenSearchDirs, PopScreensThenWorkingDirectoryThenInstalled) {
    using V = std::vector<std::string>;
    EXPECT_EQ(pop::screen_search_dirs("/opt/s", "/usr/share/s"),
              (V{"/opt/s", "screens", "/usr/share/s"}));
    // Null and the empty string must both add nothing to the list, rather than an empty path that
    // would be searched like a directory.
    EXPECT_EQ(pop::screen_search_dirs(nullptr, "/usr/share/s"), (V{"screens", "/usr/share/s"}));
    EXPECT_EQ(pop::screen_search_dirs("", "/usr/share/s"), (V{"screens", "/usr/share/s"}));
    EXPECT_EQ(pop::screen_search_dirs(nullptr, ""), (V{"screens"}));
}

class LoadScreenFile : public testing::Test {
  protected:
    // No test creates the middle directory, so a search that gets past the first one also has to
    // cross a path that does not exist.
    std::vector<std::string> dirs() const {
        return {(m_tmp / "first").string(), (m_tmp / "missing").string(),
                (m_tmp / "last").string()};
    }
    tp::test::TempDir m_tmp;
};

TEST_F(LoadScreenFile, FirstDirectoryThatHasTheFileWins) {
    tp::test::write_file(m_tmp / "first" / "A.scr", "first");
    tp::test::write_file(m_tmp / "last" / "A.scr", "last");
    tp::test::write_file(m_tmp / "last" / "B.scr", "only last");
    const pop::ScreenFile a = pop::load_screen_file("A", dirs());
    EXPECT_EQ(a.status, ScreenFileStatus::loaded);
    EXPECT_EQ(a.bytes, "first");
    EXPECT_EQ(a.path, (m_tmp / "first" / "A.scr").string());
    // A directory without the file, and one that does not exist, pass the search on.
    const pop::ScreenFile b = pop::load_screen_file("B", dirs());
    EXPECT_EQ(b.status, ScreenFileStatus::loaded);
    EXPECT_EQ(b.bytes, "only last");
}

TEST_F(LoadScreenFile, NoFileAnywhereIsAbsent) {
    fs::create_directories(m_tmp / "first");
    EXPECT_EQ(pop::load_screen_file("A", dirs()).status, ScreenFileStatus::absent);
}

TEST_F(LoadScreenFile, AnEntryThatIsNoReadableRegularFileStopsTheSearch) {
    // Sound files of the same names wait in the last directory; a search that went on past the bad
    // entries would report loaded.
    tp::test::write_file(m_tmp / "last" / "D.scr", "last");
    tp::test::write_file(m_tmp / "last" / "F.scr", "last");
    fs::create_directories(m_tmp / "first" / "D.scr");
    ASSERT_EQ(::mkfifo((m_tmp / "first" / "F.scr").c_str(), 0600), 0);
    // The FIFO has no writer: opening or reading it must not block.
    for (const char* name : {"D", "F"}) {
        const pop::ScreenFile f = pop::load_screen_file(name, dirs());
        EXPECT_EQ(f.status, ScreenFileStatus::unreadable) << name;
        EXPECT_TRUE(f.bytes.empty()) << name;
    }
}

// Root reads any file, so the search runs in a child as an ordinary user;
// the directories let it reach the file, the file refuses it.
TEST_F(LoadScreenFile, AFileWithoutReadPermissionStopsTheSearch) {
    tp::test::write_file(m_tmp / "first" / "P.scr", "secret");
    tp::test::write_file(m_tmp / "last" / "P.scr", "last");
    fs::permissions(m_tmp / "first" / "P.scr", fs::perms::none);
    // Execute permission without read lets another user pass through the directory to a path it
    // already knows, so a refusal can come only from the file.
    fs::permissions(m_tmp.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto status_seen = [&] {
        return static_cast<int>(pop::load_screen_file("P", dirs()).status);
    };
    const tp::test_support::ChildResult refused = tp::test_support::run_unprivileged(status_seen);
    if (!refused.result) {
        GTEST_SKIP() << refused.refused;
    }
    EXPECT_EQ(*refused.result, static_cast<int>(ScreenFileStatus::unreadable));
    // Readable again, the same child loads it from the first directory.
    fs::permissions(m_tmp / "first" / "P.scr", fs::perms::owner_read | fs::perms::others_read);
    // The child does not run as the owner of the file, so it is the read bit for others that lets
    // it in.
    EXPECT_EQ(tp::test_support::run_unprivileged(status_seen).result,
              static_cast<int>(ScreenFileStatus::loaded));
}

TEST_F(LoadScreenFile, ReadsAtMostTheBoundOfAHugeFile) {
    const std::string huge(pop::max_screen_file_bytes * 4 + 3, 'x');
    tp::test::write_file(m_tmp / "first" / "H.scr", huge);
    const pop::ScreenFile f = pop::load_screen_file("H", dirs());
    // A file over the bound still counts as loaded; the bytes are cut at the bound and the status
    // does not show it.
    EXPECT_EQ(f.status, ScreenFileStatus::loaded);
    EXPECT_EQ(f.bytes.size(), pop::max_screen_file_bytes);
}

} // namespace
