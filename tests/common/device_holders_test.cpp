// Who else has a device or file open: real processes holding a
// pseudo-terminal, a FIFO and a lock, found through /proc.

#include "tp/device_holders.hpp"
#include "tp/unique_fd.hpp"
#include "tp_test/child.hpp"
#include "tp_test/pty.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <thread>

namespace tp {
namespace {

using namespace std::chrono_literals;

// Waits until the child has exec'd (its name is no longer the test's).
bool wait_for_name(pid_t pid, const std::string& path, const std::string& name) {
    for (int round = 0; round < 500; ++round) {
        for (const DeviceHolder& holder : device_holders(path)) {
            if (holder.pid == pid && holder.name == name) {
                return true;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(DeviceHolders, EveryOtherProcessWithTheDeviceOpenButNotThisOne) {
    test::Pty pty;
    UniqueFd mine(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(mine.valid());
    EXPECT_TRUE(device_holders(pty.slave_path()).empty());
    test::Child reader(test::ChildSetup{.argv = {"sleep", "30"}, .stdin_fd = mine.get()});
    test::Child writer(
        test::ChildSetup{.argv = {"tail", "-f", "/dev/null"}, .stdout_fd = mine.get()});
    ASSERT_TRUE(wait_for_name(reader.pid(), pty.slave_path(), "sleep"));
    ASSERT_TRUE(wait_for_name(writer.pid(), pty.slave_path(), "tail"));
    const std::vector<DeviceHolder> holders = device_holders(pty.slave_path());
    ASSERT_EQ(holders.size(), 2U);
    // The child's descriptors are duplicates of one opened for reading and
    // writing.
    EXPECT_TRUE(holders[0].writes && holders[1].writes);
    const bool reader_first = reader.pid() < writer.pid();
    EXPECT_EQ(describe_holders(holders),
              reader_first ? "pid " + std::to_string(reader.pid()) + ", sleep; pid " +
                                 std::to_string(writer.pid()) + ", tail"
                           : "pid " + std::to_string(writer.pid()) + ", tail; pid " +
                                 std::to_string(reader.pid()) + ", sleep");
}

TEST(DeviceHolders, AFifosWriterIsToldFromItsReader) {
    test::TempDir dir;
    const std::string fifo = dir.file("POINT");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    UniqueFd read_end(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    UniqueFd write_end(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(read_end.valid() && write_end.valid());
    test::Child reader(test::ChildSetup{.argv = {"sleep", "30"}, .stdin_fd = read_end.get()});
    test::Child writer(test::ChildSetup{.argv = {"sleep", "31"}, .stdout_fd = write_end.get()});
    ASSERT_TRUE(wait_for_name(reader.pid(), fifo, "sleep"));
    ASSERT_TRUE(wait_for_name(writer.pid(), fifo, "sleep"));
    for (const DeviceHolder& holder : device_holders(fifo)) {
        EXPECT_EQ(holder.writes, holder.pid == writer.pid()) << describe_holder(holder);
    }
}

TEST(DeviceHolders, ALockHeldByAProcessIsFoundAndMarked) {
    test::Pty pty;
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // A process of the test's own that opens and locks the port, says so,
    // and waits to be killed.
    const pid_t locker = ::fork();
    if (locker == 0) {
        const int port = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
        const char done = port >= 0 && ::flock(port, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    const std::vector<DeviceHolder> holders = device_holders(pty.slave_path());
    ::kill(locker, SIGKILL);
    ::waitpid(locker, nullptr, 0);
    ASSERT_EQ(done, 'y');
    ASSERT_EQ(holders.size(), 1U) << describe_holders(holders);
    EXPECT_EQ(holders[0].pid, locker);
    EXPECT_TRUE(holders[0].locks);
    EXPECT_TRUE(holders[0].writes);
}

// A container's pseudo-terminals are numbered by its own devpts: its pts/N
// has the same device number as the machine's /dev/pts/N, yet is another
// terminal, and whoever holds it holds nothing of the machine's.
TEST(DeviceHolders, AnotherDevptsTerminalOfTheSameNumberIsNoHolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a devpts of its own needs root";
    }
    test::Pty pty;
    const std::string& path = pty.slave_path();
    const int number = std::stoi(path.substr(path.rfind('/') + 1));
    const test::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        const std::string pts = dir.file("pts");
        ::mkdir(pts.c_str(), 0755);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("devpts", pts.c_str(), "devpts", 0, "newinstance,ptmxmode=0666") != 0) {
            ::_exit(3);
        }
        // Masters up to the test's number, then the slave of that number.
        for (int n = 0; n <= number; ++n) {
            const int master = ::open((pts + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
            if (master < 0 || ::unlockpt(master) != 0) {
                ::_exit(4);
            }
        }
        const std::string twin = pts + "/" + std::to_string(number);
        if (::open(twin.c_str(), O_RDWR | O_NOCTTY) < 0) {
            ::_exit(5);
        }
        char done = 'y';
        (void)!::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 'n';
    (void)!::read(ready[0], &done, 1);
    ::close(ready[0]);
    const std::vector<DeviceHolder> holders =
        done == 'y' ? device_holders(path) : std::vector<DeviceHolder>{};
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    if (done != 'y') {
        GTEST_SKIP() << "no devpts of its own here (status " << status << ")";
    }
    EXPECT_TRUE(holders.empty()) << describe_holders(holders);
}

// The terminal asks for both its ports in one look: each path gets its own
// holders, one process holding both is named under each, and a path that
// is not there has an empty list in its place.
TEST(DeviceHolders, SeveralPathsAtOnceEachGetTheirOwnHolders) {
    test::Pty host;
    test::Pty auxiliary;
    UniqueFd host_fd(::open(host.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    UniqueFd auxiliary_fd(::open(auxiliary.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(host_fd.valid() && auxiliary_fd.valid());
    test::Child both(test::ChildSetup{
        .argv = {"sleep", "30"}, .stdin_fd = host_fd.get(), .stdout_fd = auxiliary_fd.get()});
    test::Child one(
        test::ChildSetup{.argv = {"tail", "-f", "/dev/null"}, .stdout_fd = auxiliary_fd.get()});
    ASSERT_TRUE(wait_for_name(both.pid(), host.slave_path(), "sleep"));
    ASSERT_TRUE(wait_for_name(one.pid(), auxiliary.slave_path(), "tail"));
    const std::vector<std::vector<DeviceHolder>> holders = device_holders(std::vector<std::string>{
        host.slave_path(), "/nonexistent/ttyUSB9", auxiliary.slave_path()});
    ASSERT_EQ(holders.size(), 3U);
    ASSERT_EQ(holders[0].size(), 1U) << describe_holders(holders[0]);
    EXPECT_EQ(holders[0][0].pid, both.pid());
    EXPECT_TRUE(holders[1].empty());
    ASSERT_EQ(holders[2].size(), 2U) << describe_holders(holders[2]);
    EXPECT_EQ(describe_holders(holders[2]),
              describe_holders(device_holders(auxiliary.slave_path())));
    EXPECT_TRUE(holders[2][0].pid == both.pid() || holders[2][1].pid == both.pid());
}

TEST(DeviceHolders, APathThatDoesNotExistHasNone) {
    EXPECT_TRUE(device_holders("/nonexistent/ttyUSB9").empty());
}

} // namespace
} // namespace tp
