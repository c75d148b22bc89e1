#include "posix_file_system.hpp"

#include "drvsetup_harness.hpp"
#include "names.hpp"

#include <gtest/gtest.h>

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

    const std::pair<const char*, Attributes> cases[] = {
        {"plain.sys", Attributes::normal},      {"PLAIN.SYS", Attributes::normal},
        {"locked.sys", Attributes::read_only},  {"folder", Attributes::directory},
        {"missing.sys", Attributes::not_found}, {"dangling", Attributes::not_found},
    };
    for (const auto& [name, attributes] : cases) {
        EXPECT_EQ(fs.lookup(root.path(), name).attributes, attributes) << name;
    }
}

TEST_F(PosixRoot, ADriveThatIsNoDirectoryDoesNotExist) {
    write_file(root / "file", "x");
    for (const std::string& drive : {std::string(), root / "file", root / "missing"}) {
        EXPECT_EQ(fs.lookup(drive, "config.sys").attributes, Attributes::failed) << drive;
        EXPECT_EQ(fs.free_bytes(drive), std::nullopt) << drive;
    }
    EXPECT_NE(fs.free_bytes(root.path()), std::nullopt);
}

TEST_F(PosixRoot, LookupChoosesAmongNamesThatDifferOnlyByCase) {
    write_file(root / "Config.Sys", "1");
    write_file(root / "CONFIG.sys", "2");
    EXPECT_EQ(fs.lookup(root.path(), "config.sys").name, "CONFIG.sys") << "first in byte order";
    write_file(root / "config.sys", "3");
    EXPECT_EQ(fs.lookup(root.path(), "config.sys").name, "config.sys") << "the exact spelling";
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
    EXPECT_NE(first.name, second.name);
    EXPECT_FALSE(same_name(first.name, "panel.sys"));
}

TEST(RootPath, JoinsWithOneSlash) {
    EXPECT_EQ(root_path("/mnt/c", "config.sys"), "/mnt/c/config.sys");
    EXPECT_EQ(root_path("/mnt/c/", "config.sys"), "/mnt/c/config.sys");
    EXPECT_EQ(root_path("/", "config.sys"), "/config.sys");
}

} // namespace
} // namespace drvsetup
