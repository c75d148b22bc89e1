// The serial ports of the Linux devices, driven through the channel layer on
// pseudo-terminals the tests make (TOUCHPANEL_COM1/COM2 name their slaves).

#include "tests/common/scripted_writes.hpp"
#include "tests/touchpanel/channels/linux/test_pty.hpp"
#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/linux/devices.hpp"
#include "tp/system_calls.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tp {
namespace {

using namespace test;

class SerialPorts : public ::testing::Test {
  protected:
    Pty host;
    Pty aux;
    Settings settings{.port_variables = {host.slave_path(), aux.slave_path()}};
    UniqueFd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    std::optional<LinuxDevices> devices;
    std::optional<ChannelLayer> layer;

    void SetUp() override { start(); }
    // The devices and the layer afresh, with `settings` as they are now.
    void start() {
        layer.reset();
        devices.reset();
        devices.emplace(LinuxDevicesOptions{
            .settings = settings, .keyboard_fd = null.get(), .screen_fd = null.get()});
        layer.emplace(devices->devices());
    }
    void TearDown() override {
        layer.reset();
        devices.reset();
    }
    void open_host() { layer->open_serial_channel(2, "COM1:9600,N,8,1,CS0,DS0", 256); }
    void open_aux() { layer->open_serial_channel(3, "COM2:9600,N,8,1,CD0,CS0,DS0"); }
};

int bytes_unread(int fd) {
    int count = 0;
    ::ioctl(fd, FIONREAD, &count);
    return count;
}

// Sends a signal to this thread after a moment, so that it lands while the
// thread waits (or just before; the outcome is the same either way).
std::thread signal_soon(int signal_number) {
    return std::thread([target = ::pthread_self(), signal_number] {
        std::this_thread::sleep_for(50ms);
        ::pthread_kill(target, signal_number);
    });
}

TEST_F(SerialPorts, RoundTrip) {
    open_host();
    host.write("SCR1\r");
    EXPECT_EQ(layer->read_line(2), "SCR1");
    layer->send_line(2, "READY");
    EXPECT_EQ(host.read(6), "READY\r");
}

TEST_F(SerialPorts, TheTwoPortsAreSeparate) {
    open_aux();
    open_host();
    aux.write("12345678\r");
    host.write("SCR0\r");
    EXPECT_EQ(layer->read_line(3), "12345678");
    EXPECT_EQ(layer->read_line(2), "SCR0");
    layer->send_line(3, "A");
    EXPECT_EQ(aux.read(2), "A\r");
    EXPECT_EQ(host.read_available(), "");
}

TEST_F(SerialPorts, A300ByteLineComesBackWholeWithoutItsNuls) {
    open_host();
    std::string sent;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        // Bytes 14 to 255: 26 and 255 (which the kernel doubles) included.
        const char byte = i % 50 == 7 ? '\0' : static_cast<char>(14 + (i * 7) % 242);
        sent.push_back(byte);
        if (byte != '\0') {
            expected.push_back(byte);
        }
    }
    ASSERT_NE(sent.find('\xff'), std::string::npos);
    host.write(sent + "\r");
    EXPECT_EQ(layer->read_line(2), expected);
}

TEST_F(SerialPorts, ReadCharsKeepsEveryByte) {
    open_host();
    const std::string bytes("\0\xff\r\n\x1a\xff\xff", 7);
    host.write(bytes);
    EXPECT_EQ(layer->read_chars(2, 7), bytes);
}

TEST_F(SerialPorts, APeerCannotFakeTheKernelsErrorMarks) {
    open_host();
    // 255 0 x is how the kernel marks a byte received with an error; sent as
    // data it is data (the kernel doubles the 255), and no line error.
    host.write(std::string("\xff\x00x\xff\xff\r", 6));
    EXPECT_EQ(layer->read_line(2), "\xffx\xff\xff");
    host.write(std::string("\xff\x00y", 3));
    EXPECT_EQ(layer->read_chars(2, 3), std::string("\xff\x00y", 3));
}

TEST_F(SerialPorts, ByteBeyond512IsThrownAwayAndTheNextReadIsFault69) {
    open_host();
    const UniqueFd observer = host.open_slave();
    host.write(std::string(513, 'x'));
    ASSERT_TRUE(eventually([&] { return bytes_unread(observer.get()) == 513; }));
    // The program waits for something else: the wait takes all 513 bytes.
    devices->devices().console->pause_briefly();
    EXPECT_EQ(bytes_unread(observer.get()), 0);
    EXPECT_EQ(layer->chars_waiting(2), 512);
    EXPECT_FALSE(layer->input_empty(2));
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::buffer_overflow);
    EXPECT_EQ(layer->chars_waiting(2), 512) << "a fault leaves the queued bytes in place";
}

std::string numbered_bytes(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>('!' + i % 90));
    }
    return bytes;
}

TEST_F(SerialPorts, TheSizeOfTheQueueCountsWhatTheKernelHoldsWithoutAWait) {
    open_host();
    const UniqueFd observer = host.open_slave();
    host.write("abc");
    ASSERT_TRUE(eventually([&] { return bytes_unread(observer.get()) == 3; }));
    EXPECT_EQ(layer->chars_waiting(2), 3);
    EXPECT_EQ(bytes_unread(observer.get()), 0);
    host.write("d");
    ASSERT_TRUE(eventually([&] { return bytes_unread(observer.get()) == 1; }));
    EXPECT_FALSE(layer->input_empty(2));
    EXPECT_EQ(layer->read_chars(2, 4), "abcd");
}

TEST_F(SerialPorts, AProgramThatReadsLateLosesNothing) {
    open_host();
    const UniqueFd observer = host.open_slave();
    const std::string sent = numbered_bytes(2000);
    const auto held_by_the_kernel = [&] {
        host.write(sent);
        // Nobody waits meanwhile: the kernel holds it all.
        return eventually([&] { return bytes_unread(observer.get()) == 2000; });
    };
    ASSERT_TRUE(held_by_the_kernel());
    EXPECT_EQ(layer->read_chars(2, 2000), sent) << "no overflow for the port the program reads";
    // As a pass-through of host text takes it: look, take what waits, look
    // again; a look at a full queue leaves the rest in the kernel.
    ASSERT_TRUE(held_by_the_kernel());
    std::string got;
    while (got.size() < sent.size()) {
        ASSERT_FALSE(layer->input_empty(2));
        const std::int32_t waiting = layer->chars_waiting(2);
        ASSERT_LE(waiting, 512);
        got += layer->read_chars(2, waiting);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(bytes_unread(observer.get()), 0);
}

// 600 bytes wait on the auxiliary port when the program starts waiting for
// something else: the wait takes them all, keeps 512 and the next read of
// the auxiliary port is Fault 69.
struct OtherWait {
    const char* name;
    void (*wait)(Pty& host, LinuxDevices& devices);
};

void PrintTo(const OtherWait& c, std::ostream* os) {
    *os << c.name;
}

class WaitsForSomethingElse : public SerialPorts,
                              public ::testing::WithParamInterface<OtherWait> {};

const OtherWait other_waits[] = {
    {"APause", [](Pty&, LinuxDevices& devices) { devices.devices().console->pause_briefly(); }},
    // The keyboard is /dev/null: the key wait ends at its end of input.
    {"AKey",
     [](Pty&, LinuxDevices& devices) { devices.devices().console->wait_for_key(std::nullopt); }},
    {"APointReport",
     [](Pty&, LinuxDevices& devices) {
         TempDir dir;
         write_file(dir.file("POINT"), "T 001 002\r\n");
         devices.devices().input->open(dir.file("POINT"));
         EXPECT_EQ(devices.devices().input->read_byte(), 'T');
         devices.devices().input->close();
     }},
    {"RoomToSend",
     [](Pty& host, LinuxDevices& devices) {
         // Far more than the kernel's buffers hold, so the send waits for
         // the host to read.
         const std::string block(256 * 1024, 'y');
         std::thread reader([&host, size = block.size()] {
             std::this_thread::sleep_for(100ms);
             EXPECT_EQ(host.read(size, 60s).size(), size);
         });
         devices.serial(1).send(block);
         reader.join();
     }},
};

TEST_P(WaitsForSomethingElse, FillsTheOtherPortsQueueAndItsNextReadIsFault69) {
    open_host();
    open_aux();
    const UniqueFd observer = aux.open_slave();
    aux.write(numbered_bytes(600));
    ASSERT_TRUE(eventually([&] { return bytes_unread(observer.get()) == 600; }));
    GetParam().wait(host, *devices);
    EXPECT_EQ(bytes_unread(observer.get()), 0) << "the wait took the bytes";
    EXPECT_EQ(devices->serial(2).queue().size(), ReceiveQueue::capacity);
    EXPECT_EQ(fault_of([&] { layer->read_line(3); }), fault_code::buffer_overflow);
    EXPECT_EQ(layer->read_chars(3, 512), numbered_bytes(512));
}

INSTANTIATE_TEST_SUITE_P(Table, WaitsForSomethingElse, ::testing::ValuesIn(other_waits),
                         [](const auto& wait) { return std::string(wait.param.name); });

TEST_F(SerialPorts, AWaitForOnePortFillsTheOthersQueue) {
    open_host();
    open_aux();
    const UniqueFd observer = host.open_slave();
    host.write(numbered_bytes(600));
    ASSERT_TRUE(eventually([&] { return bytes_unread(observer.get()) == 600; }));
    aux.write("A\r");
    EXPECT_EQ(layer->read_line(3), "A");
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::buffer_overflow);
    EXPECT_EQ(layer->chars_waiting(2), 512);
}

TEST_F(SerialPorts, AClosedMasterMakesTheNextReadFault57) {
    open_host();
    host.close_master();
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::device_io_error);
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::device_io_error)
        << "the hang-up stays";
    EXPECT_EQ(fault_of([&] { layer->send_line(2, "lost"); }), 0)
        << "sending to a gone port is no fault";
}

TEST_F(SerialPorts, SettingsAreRawWhileOpenAndPutBackOnClose) {
    const UniqueFd observer = host.open_slave();
    const termios before = settings_of(observer.get());
    open_host();
    const termios open = settings_of(observer.get());
    EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    EXPECT_EQ(open.c_oflag & OPOST, 0U);
    EXPECT_EQ(open.c_iflag &
                  (IXON | IXOFF | IGNPAR | IGNBRK | BRKINT | ISTRIP | ICRNL | INLCR | IGNCR),
              0U);
    EXPECT_EQ(open.c_iflag & (INPCK | PARMRK), tcflag_t{INPCK | PARMRK});
    EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD),
              tcflag_t{CS8 | CLOCAL | CREAD});
    EXPECT_EQ(cfgetospeed(&open), speed_t{B9600});
    EXPECT_EQ(cfgetispeed(&open), speed_t{B9600});
    layer->close_all_channels();
    EXPECT_TRUE(same_settings(before, settings_of(observer.get())));
}

TEST_F(SerialPorts, SettingsArePutBackWhenThePortIsLeftOpen) {
    const UniqueFd observer = host.open_slave();
    const termios before = settings_of(observer.get());
    open_host();
    layer.reset();
    devices.reset();
    EXPECT_TRUE(same_settings(before, settings_of(observer.get())));
}

// The driver program opens serial port 1 and then ends the way the case
// says; the port's settings must be back however it ended.
struct EndCase {
    const char* name;
    const char* script;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class SettingsBackAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SettingsBackAtTheEnd, OfTheProgram) {
    Pty port;
    const UniqueFd observer = port.open_slave();
    const termios before = settings_of(observer.get());
    const TempDir dir;
    write_file(dir.file("script"), std::string("open\n") + GetParam().script);
    const std::string command =
        "export TOUCHPANEL_COM1='" + port.slave_path() + "'; ulimit -c 0; '" + TP_CONSOLE_DRIVER +
        "' '" + dir.file("script") + "' '" + dir.file("ready") + "' </dev/null >/dev/null 2>&1";
    ASSERT_NE(std::system(command.c_str()), -1);
    EXPECT_TRUE(same_settings(before, settings_of(observer.get())));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsBackAtTheEnd,
    ::testing::Values(EndCase{"Normally", "wait\n"}, EndCase{"Abort", "abort\n"},
                      EndCase{"Sigquit", "raise 3\n"}, EndCase{"Sigsegv", "raise 11\n"},
                      EndCase{"Sigbus", "raise 7\n"}, EndCase{"Sigxcpu", "raise 24\n"},
                      EndCase{"Sigusr1", "raise 10\n"}, EndCase{"Sigalrm", "raise 14\n"},
                      EndCase{"StackOverflow", "overflow\n"},
                      EndCase{"TerminateRequest", "raise 15\nwait\n"}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

TEST_F(SerialPorts, APortTheMachineDoesNotHaveIsFault68) {
    const TempDir dir;
    write_file(dir.file("plain"), "not a terminal");
    for (const std::string& path :
         {dir.file("missing"), dir.file("plain"), std::string("/dev/null")}) {
        settings.port_variables[port_index(1)] = path;
        start();
        EXPECT_EQ(fault_of([&] { open_host(); }), fault_code::device_unavailable) << path;
    }
}

TEST_F(SerialPorts, APortHeldElsewhereIsFault68) {
    settings.port_variables[port_index(2)] = host.slave_path();
    start();
    open_host();
    EXPECT_EQ(fault_of([&] { open_aux(); }), fault_code::device_unavailable);
    layer->close_all_channels();
    EXPECT_EQ(fault_of([&] { open_aux(); }), 0) << "released on close";
}

TEST_F(SerialPorts, TheBreakKeyEndsAWaitingRead) {
    open_host();
    std::thread press = signal_soon(SIGINT);
    EXPECT_THROW(layer->read_line(2), BreakKey);
    press.join();
}

TEST_F(SerialPorts, ATerminateRequestEndsAWaitingRead) {
    open_host();
    std::thread request = signal_soon(SIGTERM);
    EXPECT_THROW(layer->read_line(2), TerminateRequest);
    request.join();
}

double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(SerialPorts, WaitingForEitherPortCostsNoCpu) {
    open_host();
    open_aux();
    const double before = cpu_seconds();
    std::thread sender([this] {
        std::this_thread::sleep_for(400ms);
        aux.write("x");
    });
    layer->wait_for_input({2, 3});
    const double used = cpu_seconds() - before;
    sender.join();
    EXPECT_EQ(layer->chars_waiting(3), 1);
    // A busy wait would burn the whole 400 ms; a blocked one next to nothing.
    EXPECT_LT(used, 0.2);
}

TEST_F(SerialPorts, AHungUpPortCostsNoCpu) {
    open_host();
    open_aux();
    host.close_master();
    const double before = cpu_seconds();
    std::thread sender([this] {
        std::this_thread::sleep_for(300ms);
        aux.write("x");
    });
    layer->wait_for_input({3});
    const double used = cpu_seconds() - before;
    sender.join();
    EXPECT_TRUE(layer->hung_up(2)) << "the wait took the hang-up of the port it did not wait for";
    // A port that went away is no longer watched; a wait that kept polling
    // the dead device would burn the whole 300 ms.
    EXPECT_LT(used, 0.1);
}

// The descriptor this process holds open on `path`, -1 when none.
int fd_open_on(const std::string& path) {
    DIR* dir = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        std::array<char, 512> target{};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
        if (n > 0 && std::string(target.data(), static_cast<std::size_t>(n)) == path) {
            found = std::atoi(entry->d_name);
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return found;
}

// A port that poll() reports readable on every call while its reads find
// nothing (a device that stays readable without being read, a hang-up that
// keeps reporting): the program's timed waits still end at their limit.
// Past `escape` poll() fails instead, so that a wait deaf to its limit ends
// the test rather than hanging it.
class EverReadyPort {
  public:
    static constexpr auto escape = 5s;

    explicit EverReadyPort(int fd) : m_installed(table()) {
        s_fd = fd;
        s_escape_at = std::chrono::steady_clock::now() + escape;
        s_escaped = false;
    }
    static bool escaped() { return s_escaped; }

  private:
    static int poll(pollfd* fds, nfds_t count, int timeout_ms) {
        if (std::chrono::steady_clock::now() >= s_escape_at) {
            s_escaped = true;
            return posix_system_calls().poll(fds, count, timeout_ms);
        }
        int ready = 0;
        for (nfds_t at = 0; at < count; ++at) {
            fds[at].revents = fds[at].fd == s_fd ? POLLIN : 0;
            ready += fds[at].revents != 0 ? 1 : 0;
        }
        return ready > 0 ? ready : posix_system_calls().poll(fds, count, timeout_ms);
    }
    static ssize_t read(int fd, void* buffer, std::size_t size) {
        if (fd == s_fd && !s_escaped) {
            errno = EAGAIN;
            return -1;
        }
        return posix_system_calls().read(fd, buffer, size);
    }
    static const SystemCalls& table() {
        static const SystemCalls calls{read, posix_system_calls().write, poll};
        return calls;
    }
    static inline int s_fd = -1;
    static inline std::chrono::steady_clock::time_point s_escape_at{};
    static inline bool s_escaped = false;
    ScopedSystemCalls m_installed;
};

TEST_F(SerialPorts, APortThatKeepsReportingDoesNotHoldATimedWaitPastItsLimit) {
    open_host();
    const EverReadyPort ever_ready(fd_open_on(host.slave_path()));
    devices->devices().console->pause_briefly();
    EXPECT_FALSE(EverReadyPort::escaped()) << "the pause ended only when poll() stopped reporting";
}

// The host port's writes with their system calls scripted
// (tp/system_calls.hpp): a port that takes its bytes in pieces gets them all
// and in order; a port whose write fails is gone, and its next read is
// Fault 57.
class SerialPortWrites : public SerialPorts, public ::testing::WithParamInterface<WriteScript> {
  protected:
    void SetUp() override {
        SerialPorts::SetUp();
        open_host();
    }
    int port_fd() const { return fd_open_on(host.slave_path()); }
};

TEST_P(SerialPortWrites, TheHostGetsTheWholeLine) {
    const int fd = port_fd();
    ASSERT_GE(fd, 0);
    {
        const ScriptedWrites script(GetParam().script, fd);
        layer->send_line(2, "READY");
        EXPECT_EQ(script.steps_left(), 0U);
    }
    EXPECT_EQ(host.read(6), "READY\r");
    EXPECT_FALSE(layer->hung_up(2));
}

INSTANTIATE_TEST_SUITE_P(Script, SerialPortWrites, ::testing::ValuesIn(whole_write_scripts()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(SerialPortWrites, AFailedWriteIsAGonePortWhoseNextReadIsFault57) {
    const int fd = port_fd();
    ASSERT_GE(fd, 0);
    {
        const ScriptedWrites script({WriteStep::short_write(2), WriteStep::failure(EIO)}, fd);
        EXPECT_EQ(fault_of([&] { layer->send_line(2, "READY"); }), 0)
            << "the send itself is no fault";
    }
    EXPECT_EQ(host.read_available(), "RE");
    EXPECT_TRUE(layer->hung_up(2));
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::device_io_error);
}

} // namespace
} // namespace tp
