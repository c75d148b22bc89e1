// The pointing device channel on Linux: POINT as a regular file, a FIFO and
// a terminal device, the fault codes of a name that cannot be opened, the end
// of the file for good, and the break key and terminate requests meanwhile.

#include "tests/touchpanel/channels/linux/layer_fixture.hpp"
#include "touchpanel/channels/linux/point_device.hpp"
#include "tp/system_calls.hpp"
#include "tp_test/unprivileged_child.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tp {
namespace {

using namespace test;

constexpr int device_channel = 1;

// Runs the test in a directory of its own, so that "POINT" is its file.
class ScopedWorkingDirectory {
  public:
    explicit ScopedWorkingDirectory(const std::string& path) {
        char old[4096] = {};
        if (::getcwd(old, sizeof old) == nullptr || ::chdir(path.c_str()) != 0) {
            throw std::runtime_error("cannot change the working directory");
        }
        m_old = old;
    }
    ~ScopedWorkingDirectory() { [[maybe_unused]] const int ignored = ::chdir(m_old.c_str()); }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

  private:
    std::string m_old;
};

class PointDevice : public LinuxLayerTest {
  protected:
    TempDir dir;
    ScopedWorkingDirectory cwd{dir.path()};

    void open_point() { layer->open_input_channel(device_channel, "POINT"); }
    void make_fifo() { ASSERT_EQ(::mkfifo("POINT", 0600), 0); }
};

// A writer on the POINT FIFO, run on its own thread: it opens the FIFO (which
// also lets the reader's open finish), then writes each chunk after a pause.
std::thread fifo_writer(const std::string& path, std::vector<std::string> chunks,
                        std::chrono::milliseconds pause = 50ms) {
    return std::thread([path, chunks = std::move(chunks), pause] {
        std::this_thread::sleep_for(pause);
        const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        for (const std::string& chunk : chunks) {
            std::this_thread::sleep_for(pause);
            [[maybe_unused]] const ssize_t put = ::write(fd.get(), chunk.data(), chunk.size());
        }
    });
}

struct FileCase {
    const char* name;
    std::string contents;
    std::vector<std::string> lines;
    friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class PointFile : public PointDevice, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PointFile, LinesThenTheEndForGood) {
    write_file("POINT", GetParam().contents);
    open_point();
    EXPECT_EQ(layer->channel_length(device_channel), 1);
    for (const std::string& line : GetParam().lines) {
        EXPECT_EQ(layer->read_line(device_channel), line);
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(fault_of([&] { layer->read_line(device_channel); }), fault_code::input_past_end);
    }
    EXPECT_EQ(layer->channel_length(device_channel), 1) << "also at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PointFile,
    ::testing::Values(FileCase{"TouchReports", "0\r\n001,002\r\n0\r\n", {"0", "001,002", "0"}},
                      // After a lone carriage return the next byte is kept for the next line.
                      FileCase{"LoneCarriageReturns", "A\rB\r\rC", {"A", "B", "", "C"}},
                      FileCase{
                          "NulDroppedLineFeedKept", std::string("x\0y\n\rz\r\n", 8), {"xy\n\rz"}},
                      FileCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<FileCase>& param) { return std::string(param.param.name); });

TEST_F(PointDevice, AFifoIsOpenedWhenItsWriterComesAndEndsWhenTheWriterGoes) {
    make_fifo();
    std::thread writer = fifo_writer("POINT", {"0\r", "\n001,0", "02\r\n"});
    open_point();
    EXPECT_EQ(layer->read_line(device_channel), "0");
    EXPECT_EQ(layer->read_line(device_channel), "001,002");
    writer.join();
    EXPECT_EQ(fault_of([&] { layer->read_line(device_channel); }), fault_code::input_past_end);

    // A new writer does not bring the channel back.
    const UniqueFd again(::open("POINT", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(again.valid());
    ASSERT_EQ(::write(again.get(), "0\r\n", 3), 3);
    EXPECT_EQ(fault_of([&] { layer->read_line(device_channel); }), fault_code::input_past_end);
}

TEST_F(PointDevice, NothingIsReadAheadOfTheLineTaken) {
    make_fifo();
    const UniqueFd writer(::open("POINT", O_RDWR | O_CLOEXEC));
    open_point();
    const std::string reports = "0\r\n001,002\r\n";
    ASSERT_EQ(::write(writer.get(), reports.data(), reports.size()),
              static_cast<ssize_t>(reports.size()));
    EXPECT_EQ(layer->read_line(device_channel), "0");
    int left = 0;
    ASSERT_EQ(::ioctl(writer.get(), FIONREAD, &left), 0);
    EXPECT_EQ(left, 9) << "the second report is still in the FIFO";
    EXPECT_EQ(layer->read_line(device_channel), "001,002");
}

// Reports waiting together in the FIFO are taken one line read at a time,
// whatever their line ends: what is left after the first read is exactly
// what a byte-by-byte read leaves.
struct WaitingCase {
    const char* name;
    std::string waiting;
    std::string first_line;
    int left_after_first;
    std::string second_line;
    friend void PrintTo(const WaitingCase& c, std::ostream* os) { *os << c.name; }
};

class PointWaiting : public PointDevice, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(PointWaiting, TheFirstLineReadTakesNoMoreThanItsReport) {
    const WaitingCase& c = GetParam();
    make_fifo();
    const UniqueFd writer(::open("POINT", O_RDWR | O_CLOEXEC));
    open_point();
    ASSERT_EQ(::write(writer.get(), c.waiting.data(), c.waiting.size()),
              static_cast<ssize_t>(c.waiting.size()));
    EXPECT_EQ(layer->read_line(device_channel), c.first_line);
    int left = 0;
    ASSERT_EQ(::ioctl(writer.get(), FIONREAD, &left), 0);
    EXPECT_EQ(left, c.left_after_first);
    EXPECT_EQ(layer->read_line(device_channel), c.second_line);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, PointWaiting,
    ::testing::Values(WaitingCase{"CrLf", "0\r\n001,002\r\n", "0", 9, "001,002"},
                      // The byte after a lone carriage return is looked at by the line read.
                      WaitingCase{"CrOnly", "0\r001,002\r\n", "0", 8, "001,002"},
                      // A line feed inside a report does not end the line; the rest is read later.
                      WaitingCase{"LfInside", "1\n2\r\n3\r\n", "1\n2", 3, "3"},
                      WaitingCase{"NulBytes",
                                  std::string("\0"
                                              "5\r\n6\r\n",
                                              7),
                                  "5", 3, "6"}),
    [](const ::testing::TestParamInfo<WaitingCase>& param) {
        return std::string(param.param.name);
    });

TEST(PointReportSpan, EndsAtTheLineFeedOrTheByteAfterTheCarriageReturn) {
    EXPECT_EQ(point_report_span("0\r\n1\r\n"), 3U);
    EXPECT_EQ(point_report_span("0\r1\r"), 3U);
    EXPECT_EQ(point_report_span("0\r"), 2U);
    EXPECT_EQ(point_report_span("a\nb\r\n"), 2U);
    EXPECT_EQ(point_report_span("T 005"), 5U);
}

TEST_F(PointDevice, TheBreakKeyDoesNotCutADeviceReadShort) {
    make_fifo();
    const UniqueFd writer(::open("POINT", O_RDWR | O_CLOEXEC)); // lets the open finish at once
    open_point();
    std::thread press = signal_soon(SIGINT);
    std::thread touch([&] {
        std::this_thread::sleep_for(200ms);
        [[maybe_unused]] const ssize_t put = ::write(writer.get(), "0\r\n", 3);
    });
    EXPECT_EQ(layer->read_line(device_channel), "0");
    press.join();
    touch.join();
    EXPECT_THROW(layer->poll_events(), BreakKey) << "the press waits for the next step boundary";
}

TEST_F(PointDevice, ATerminateRequestEndsTheWaitForTheFifosWriter) {
    make_fifo();
    std::thread request = signal_soon(SIGTERM);
    EXPECT_THROW(open_point(), TerminateRequest);
    request.join();
}

TEST_F(PointDevice, ATerminateRequestEndsAWaitingRead) {
    make_fifo();
    const UniqueFd writer(::open("POINT", O_RDWR | O_CLOEXEC));
    open_point();
    std::thread request = signal_soon(SIGHUP);
    EXPECT_THROW(layer->read_line(device_channel), TerminateRequest);
    request.join();
}

TEST_F(PointDevice, ATerminalDeviceIsRawWhileOpenAndPutBackOnClose) {
    Pty panel;
    const UniqueFd observer = panel.open_slave();
    const termios before = settings_of(observer.get());
    ASSERT_EQ(::symlink(panel.slave_path().c_str(), "POINT"), 0);
    open_point();
    const termios open = settings_of(observer.get());
    EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    EXPECT_EQ(open.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON), 0U);
    EXPECT_EQ(open.c_oflag & OPOST, 0U);

    // Raw: the carriage return is not turned into a line feed, byte 3 (the
    // terminal's interrupt key) and 255 pass as they are.
    panel.write("0\r\n\x03\xff\r\n");
    EXPECT_EQ(layer->read_line(device_channel), "0");
    EXPECT_EQ(layer->read_line(device_channel), "\x03\xff");
    layer->close_all_channels();
    EXPECT_TRUE(same_settings(before, settings_of(observer.get())));
}

TEST_F(PointDevice, ATerminalDeviceThatHangsUpIsAtItsEnd) {
    Pty panel;
    ASSERT_EQ(::symlink(panel.slave_path().c_str(), "POINT"), 0);
    open_point();
    panel.write("0\r\n");
    EXPECT_EQ(layer->read_line(device_channel), "0");
    // A hung-up terminal reads as the end of its input.
    panel.close_master();
    EXPECT_EQ(fault_of([&] { layer->read_line(device_channel); }), fault_code::input_past_end);
}

TEST_F(PointDevice, AFailingReadIsFault57) {
    // Reading a process's memory at address 0 fails with EIO.
    ASSERT_EQ(::symlink("/proc/self/mem", "POINT"), 0);
    open_point();
    EXPECT_EQ(fault_of([&] { layer->read_line(device_channel); }), fault_code::device_io_error);
}

// Reads of POINT through a table of system calls whose first reads are
// interrupted (EINTR), find nothing yet (EAGAIN) or fail; later reads are the
// system's own.
class ScriptedReads {
  public:
    explicit ScriptedReads(std::vector<int> errors) : m_installed(table()) {
        script() = std::move(errors);
        script_at() = 0;
    }
    ScriptedReads(const ScriptedReads&) = delete;
    ScriptedReads& operator=(const ScriptedReads&) = delete;
    std::size_t steps_left() const { return script().size() - script_at(); }

  private:
    static std::vector<int>& script() {
        static std::vector<int> errors;
        return errors;
    }
    static std::size_t& script_at() {
        static std::size_t at = 0;
        return at;
    }
    static ssize_t read(int fd, void* buffer, std::size_t size) {
        if (script_at() < script().size()) {
            errno = script()[script_at()++];
            return -1;
        }
        return posix_system_calls().read(fd, buffer, size);
    }
    static const SystemCalls& table() {
        static const SystemCalls calls{read, posix_system_calls().write, posix_system_calls().poll};
        return calls;
    }
    ScopedSystemCalls m_installed;
};

struct ReadScriptCase {
    const char* name;
    std::vector<int> errors;
    friend void PrintTo(const ReadScriptCase& c, std::ostream* os) { *os << c.name; }
};

class PointReadScripts : public PointDevice,
                         public ::testing::WithParamInterface<ReadScriptCase> {};

TEST_P(PointReadScripts, InterruptedAndEmptyReadsLoseNothing) {
    write_file("POINT", "0\r\n001,002\r\n");
    open_point();
    const ScriptedReads reads(GetParam().errors);
    EXPECT_EQ(layer->read_line(device_channel), "0");
    EXPECT_EQ(layer->read_line(device_channel), "001,002");
    EXPECT_EQ(reads.steps_left(), 0U) << "every scripted read was met";
    EXPECT_EQ(fault_of([&] { layer->read_line(device_channel); }), fault_code::input_past_end);
}

INSTANTIATE_TEST_SUITE_P(Table, PointReadScripts,
                         ::testing::Values(ReadScriptCase{"Interrupted", {EINTR}},
                                           ReadScriptCase{"NothingYet", {EAGAIN}},
                                           ReadScriptCase{"EveryKind",
                                                          {EINTR, EAGAIN, EINTR, EWOULDBLOCK}}),
                         [](const ::testing::TestParamInfo<ReadScriptCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(PointDevice, AReadThatFailsAfterAnInterruptionIsFault57) {
    write_file("POINT", "0\r\n");
    open_point();
    const ScriptedReads reads({EINTR, EIO});
    EXPECT_EQ(fault_of([&] { layer->read_line(device_channel); }), fault_code::device_io_error);
    EXPECT_EQ(reads.steps_left(), 0U);
}

struct OpenCase {
    const char* name;
    const char* path;
    int code;
    friend void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }
};

class PointOpen : public PointDevice, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(PointOpen, FailsWithTheCodeForTheReason) {
    write_file("file", "x");
    ASSERT_EQ(::mkdir("dir", 0700), 0);
    EXPECT_EQ(fault_of([&] { layer->open_input_channel(device_channel, GetParam().path); }),
              GetParam().code);
    EXPECT_EQ(fault_of([&] { layer->input_empty(device_channel); }),
              fault_code::illegal_function_call)
        << "the channel stays closed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PointOpen,
    ::testing::Values(OpenCase{"NoSuchFile", "POINT", fault_code::file_not_found},
                      OpenCase{"NoSuchDirectory", "missing/POINT", fault_code::path_not_found},
                      OpenCase{"AFileOnTheWay", "file/POINT", fault_code::path_not_found},
                      OpenCase{"ADirectory", "dir", fault_code::path_file_access_error},
                      OpenCase{"EmptyName", "", fault_code::file_not_found}),
    [](const ::testing::TestParamInfo<OpenCase>& param) { return std::string(param.param.name); });

// Root is never refused, so the open runs in a child as an ordinary user;
// the working directory lets it reach the file, the file refuses it.
TEST_F(PointDevice, RefusedAccessIsFault75) {
    write_file("POINT", "0\r\n");
    ASSERT_EQ(::chmod("POINT", 0), 0);
    ASSERT_EQ(::chmod(".", 0711), 0);
    const test_support::ChildResult refused =
        test_support::run_unprivileged([&] { return fault_of([&] { open_point(); }); });
    if (!refused.result) {
        GTEST_SKIP() << refused.refused;
    }
    EXPECT_EQ(*refused.result, fault_code::path_file_access_error);
    // The same child opens the file once it may read it.
    ASSERT_EQ(::chmod("POINT", 0644), 0);
    EXPECT_EQ(
        test_support::run_unprivileged([&] { return fault_of([&] { open_point(); }); }).result, 0);
}

} // namespace
} // namespace tp
