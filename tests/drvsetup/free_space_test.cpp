// The real program on a small real drive: a tmpfs of a few pages mounted for
// the test in a mount namespace of the test's own, so that the free space the
// installer asks for is what the drive really has, a drive without a free
// inode refuses new files and a read-only drive refuses every change.
// Skipped, with the reason, where the machine allows no such mount.

#include "tests/drvsetup/drvsetup_harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace drvsetup_test {
namespace {

using Files = std::map<std::string, std::string>;

const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

bool write_proc(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// Gives this process mounts of its own, as root or else in a user namespace
// of its own; the reason when neither works.
std::optional<std::string> enter_private_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return std::string("no mount namespace: ") + std::strerror(errno);
        }
        if (!write_proc("/proc/self/setgroups", "deny") ||
            !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return std::string("no user namespace mapping: ") + std::strerror(errno);
        }
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::nullopt;
}

// A tmpfs of `pages` pages at `dir`, holding at most `inodes` files and
// directories (its root among them) unless that is 0; unmounted again at the
// end.
class SmallDrive {
  public:
    SmallDrive(const std::string& dir, std::size_t pages, std::size_t inodes) : m_dir(dir) {
        static const std::optional<std::string> refused = enter_private_mounts();
        if (refused) {
            m_refused = *refused;
            return;
        }
        std::string options = "size=" + std::to_string(pages * page) + ",mode=0755";
        if (inodes != 0) {
            options += ",nr_inodes=" + std::to_string(inodes);
        }
        if (::mount("drvsetup-test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0) {
            m_refused = std::string("no tmpfs mount: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    SmallDrive(const SmallDrive&) = delete;
    SmallDrive& operator=(const SmallDrive&) = delete;
    ~SmallDrive() {
        if (m_mounted) {
            ::umount2(m_dir.c_str(), MNT_DETACH);
        }
    }

    // Makes the whole drive read-only; the reason when it cannot be.
    std::optional<std::string> make_read_only() const {
        if (::mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                    nullptr) != 0) {
            return std::string("no read-only remount: ") + std::strerror(errno);
        }
        return std::nullopt;
    }

    // Why the drive could not be made; empty when it was.
    const std::string& refused() const { return m_refused; }
    std::size_t free_bytes() const {
        struct statvfs vfs {};
        return ::statvfs(m_dir.c_str(), &vfs) == 0 ? vfs.f_bavail * vfs.f_frsize : 0;
    }

  private:
    std::string m_dir;
    std::string m_refused;
    bool m_mounted = false;
};

struct DriveCase {
    const char* what;
    std::size_t pages;                 // the drive's size
    std::optional<std::string> config; // "config.sys" before, if any
    std::size_t driver_size;           // the driver file's length
    int code;
    std::size_t inodes = 0;                     // the drive's files at most; 0: no limit
    bool read_only = false;                     // the drive, once its files stand there
    std::optional<std::string> old_driver = {}; // "panel.sys" before, if any
};

void PrintTo(const DriveCase& c, std::ostream* out) {
    *out << c.what;
}

// A "config.sys" takes one page, so a drive of four has three pages free
// once it stands there: for a driver of three pages less 1024 bytes exactly
// the required space. A drive of N inodes holds its root and N - 1 files.
const std::string files = "files=20\r\n";
const std::string full_page = std::string(page - 2, 'x') + "\r\n";
const std::string full_page_marked = std::string(page - 1, 'x') + "\x1a";

const DriveCase drive_cases[] = {
    {"exactly the required space is enough", 4, files, 3 * page - 1024, 1},
    {"one byte less is not", 4, files, 3 * page - 1023, 17},
    {"exactly the required space beside a new config_sys", 4, std::nullopt, 3 * page - 1024, 1},
    {"one byte less beside a new config_sys", 4, std::nullopt, 3 * page - 1023, 17},
    {"no free space at all", 1, files, 10, 17},
    {"no room for the device line", 1, full_page, 10, 12},
    {"no room for the device line after the end mark", 1, full_page_marked, 10, 12},
    {"no inode for a new config_sys", 4, std::nullopt, 10, 10, 1},
    {"no inode for the driver copy", 4, files, 10, 14, 2},
    {"no inode for the copy of a replaced driver", 4, files, 10, 14, 3, false, "old driver"},
    {"an inode for the copy of a replaced driver", 4, files, 10, 1, 4, false, "old driver"},
    {"a read-only drive", 4, std::nullopt, 10, 10, 0, true},
    {"a read-only drive with config_sys", 4, files + "\x1a", 10, 10, 0, true, "old driver"},
};

class OnASmallDrive : public ::testing::TestWithParam<DriveCase> {};

TEST_P(OnASmallDrive, TheDriveDecidesAndAFailureLeavesItsRootAsItWas) {
    const DriveCase& c = GetParam();
    TempDir work;
    const std::string root = work.make_dir("C");
    const SmallDrive drive(root, c.pages, c.inodes);
    if (!drive.refused().empty()) {
        GTEST_SKIP() << "no small drive can be made here: " << drive.refused();
    }
    const std::string image = driver_image(c.driver_size);
    write_file(work / "msg.txt", numbered_messages());
    write_file(work / "panel.sys", image);
    Files before;
    if (c.config) {
        before["config.sys"] = *c.config;
    }
    if (c.old_driver) {
        before["panel.sys"] = *c.old_driver;
    }
    for (const auto& [name, bytes] : before) {
        write_file(root + "/" + name, bytes);
    }
    ASSERT_EQ(drive.free_bytes(), (c.pages - before.size()) * page) << "each file takes one page";
    if (c.read_only) {
        if (const auto refused = drive.make_read_only()) {
            GTEST_SKIP() << "no read-only drive can be made here: " << *refused;
        }
    }

    const Outcome outcome =
        run_drvsetup({"msg.txt", "panel.sys"},
                     {{"COMSPEC", "C:\\COMMAND.COM"}, {"DRVSETUP_DRIVE_C", root}}, "", work.path());
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.code, c.code);
    if (c.code == 1) {
        const std::string config = c.config.value_or("") + "device=panel.sys\r\n";
        EXPECT_EQ(dir_contents(root), (Files{{"config.sys", config}, {"panel.sys", image}}));
    } else {
        EXPECT_EQ(dir_contents(root), before) << "config.sys and any driver as they were";
    }
}

INSTANTIATE_TEST_SUITE_P(Drvsetup, OnASmallDrive, ::testing::ValuesIn(drive_cases),
                         [](const ::testing::TestParamInfo<DriveCase>& param) {
                             return test_name(param.param.what);
                         });

} // namespace
} // namespace drvsetup_test
