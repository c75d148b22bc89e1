// The serial ports of the Linux devices, driven through the channel layer on
// pseudo-terminals the tests make (TOUCHPANEL_COM1/COM2 name their slaves).

#include "channel_layer.hpp"
#include "linux_devices.hpp"
#include "test_pty.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <chrono>
#include <optional>
#include <thread>

namespace tp {
namespace {

using namespace test;

class SerialPorts : public ::testing::Test {
  protected:
    Pty host;
    Pty aux;
    ScopedEnv com1{"TOUCHPANEL_COM1", host.slave_path()};
    ScopedEnv com2{"TOUCHPANEL_COM2", aux.slave_path()};
    UniqueFd null{::open("/dev/null", O_RDWR | O_CLOEXEC)};
    std::optional<LinuxDevices> devices;
    std::optional<ChannelLayer> layer;

    void SetUp() override {
        devices.emplace(LinuxDevicesOptions{.keyboard_fd = null.get(), .screen_fd = null.get()});
        layer.emplace(*devices);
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
    // Wait until the receiver has taken all 513 bytes from the kernel.
    ASSERT_TRUE(eventually([&] { return layer->chars_waiting(2) == 512 && bytes_unread(observer.get()) == 0; }));
    EXPECT_FALSE(layer->input_empty(2));
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::buffer_overflow);
    EXPECT_EQ(layer->chars_waiting(2), 512) << "a fault leaves the queued bytes in place";
}

// Ports whose full queue holds arriving bytes back in the device for far
// longer than any test runs, so what they show does not hang on timing.
class FullQueues : public SerialPorts {
  protected:
    static constexpr auto grace = 60s;
    void SetUp() override {
        devices.emplace(LinuxDevicesOptions{
            .keyboard_fd = null.get(), .screen_fd = null.get(), .full_queue_grace = grace});
        layer.emplace(*devices);
        open_host();
    }
    // Sends `count` bytes and waits until the queue is full and the rest is
    // held back in the device.
    std::string fill(int count) {
        std::string bytes;
        for (int i = 0; i < count; ++i) {
            bytes.push_back(static_cast<char>('!' + i % 90));
        }
        host.write(bytes);
        const auto held = count - static_cast<int>(ReceiveQueue::capacity);
        EXPECT_TRUE(eventually([&] { return layer->chars_waiting(2) == 512 && bytes_unread(observer.get()) == held; }))
            << "the receiver reads no more than fits";
        return bytes;
    }

    UniqueFd observer = host.open_slave();
};

TEST_F(FullQueues, AProgramThatReadsLateLosesNothing) {
    const std::string sent = fill(2000);
    EXPECT_EQ(layer->read_chars(2, 2000), sent) << "no overflow while the program makes room";
}

TEST_F(FullQueues, ClosingDoesNotWaitForTheProgramToMakeRoom) {
    fill(600);
    const auto begin = std::chrono::steady_clock::now();
    layer->close_all_channels();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, grace / 4);
}

TEST_F(SerialPorts, AClosedMasterMakesTheNextReadFault57) {
    open_host();
    host.close_master();
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::device_io_error);
    EXPECT_EQ(fault_of([&] { layer->read_line(2); }), fault_code::device_io_error) << "the hang-up stays";
    EXPECT_EQ(fault_of([&] { layer->send_line(2, "lost"); }), 0) << "sending to a gone port is no fault";
}

TEST_F(SerialPorts, SettingsAreRawWhileOpenAndPutBackOnClose) {
    const UniqueFd observer = host.open_slave();
    const termios before = settings_of(observer.get());
    open_host();
    const termios open = settings_of(observer.get());
    EXPECT_EQ(open.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
    EXPECT_EQ(open.c_oflag & OPOST, 0U);
    EXPECT_EQ(open.c_iflag & (IXON | IXOFF | IGNPAR | IGNBRK | BRKINT | ISTRIP | ICRNL | INLCR | IGNCR), 0U);
    EXPECT_EQ(open.c_iflag & (INPCK | PARMRK), tcflag_t{INPCK | PARMRK});
    EXPECT_EQ(open.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS | CLOCAL | CREAD), tcflag_t{CS8 | CLOCAL | CREAD});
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
    const std::string command = "export TOUCHPANEL_COM1='" + port.slave_path() + "'; ulimit -c 0; '" +
                                TP_CONSOLE_DRIVER + "' '" + dir.file("script") + "' '" + dir.file("ready") +
                                "' </dev/null >/dev/null 2>&1";
    ASSERT_NE(std::system(command.c_str()), -1);
    EXPECT_TRUE(same_settings(before, settings_of(observer.get())));
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsBackAtTheEnd,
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
    for (const std::string& path : {dir.file("missing"), dir.file("plain"), std::string("/dev/null")}) {
        const ScopedEnv port("TOUCHPANEL_COM1", path);
        EXPECT_EQ(fault_of([&] { open_host(); }), fault_code::device_unavailable) << path;
    }
}

TEST_F(SerialPorts, APortHeldElsewhereIsFault68) {
    const ScopedEnv same("TOUCHPANEL_COM2", host.slave_path());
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
    host.close_master();
    ASSERT_TRUE(eventually([&] { return devices->serial_queue(1).hung_up(); }));
    const double before = cpu_seconds();
    std::this_thread::sleep_for(300ms);
    // The receiver of a port that went away waits to be stopped; a receiver
    // that kept polling the dead device would burn the whole 300 ms.
    EXPECT_LT(cpu_seconds() - before, 0.1);
}

} // namespace
} // namespace tp
