// The console's writes with their system calls scripted
// (tp/system_calls.hpp): a screen that takes its bytes in pieces (interrupted,
// full, short writes) gets them all and in order; a screen whose write fails
// loses output but stops nothing.

#include "tests/common/scripted_writes.hpp"
#include "tests/touchpanel/channels/linux/test_pty.hpp"
#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/linux/devices.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace tp {
namespace {

using namespace test;

// The bytes the console writes to a pipe for a few operations, with the
// screen's writes following `script`.
std::string console_output(const std::vector<WriteStep>& script, int& fault) {
    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        return "no pipe";
    }
    const UniqueFd read_end(pipe_fds[0]);
    const UniqueFd write_end(pipe_fds[1]);
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    LinuxDevices devices(
        LinuxDevicesOptions{.keyboard_fd = null.get(), .screen_fd = write_end.get()});
    ChannelLayer layer(devices.devices());
    const auto drain = [&] {
        std::string out;
        std::array<char, 4096> chunk{};
        for (ssize_t n = 0; (n = ::read(read_end.get(), chunk.data(), chunk.size())) > 0;) {
            out.append(chunk.data(), static_cast<std::size_t>(n));
        }
        return out;
    };
    drain();
    {
        const ScriptedWrites scripted(script, write_end.get());
        fault = fault_of([&] {
            layer.clear_screen();
            layer.print_text("HELLO, OPERATOR", LineEnd::end);
            layer.move_cursor(23, 1);
            layer.print_text("PROMPT", LineEnd::none);
        });
    }
    return drain();
}

class ConsoleWrites : public ::testing::TestWithParam<WriteScript> {};

TEST_P(ConsoleWrites, TheScreenGetsEveryByteInOrder) {
    int fault = -1;
    const std::string expected = console_output({}, fault);
    ASSERT_EQ(fault, 0);
    ASSERT_NE(expected.find("PROMPT"), std::string::npos) << expected;
    EXPECT_EQ(console_output(GetParam().script, fault), expected);
    EXPECT_EQ(fault, 0);
}

INSTANTIATE_TEST_SUITE_P(Script, ConsoleWrites, ::testing::ValuesIn(whole_write_scripts()),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ConsoleWriteFails, OutputIsLostButNothingStops) {
    int fault = -1;
    const std::string expected = console_output({}, fault);
    const std::string got =
        console_output({WriteStep::short_write(3), WriteStep::failure(EIO)}, fault);
    EXPECT_EQ(fault, 0);
    EXPECT_LT(got.size(), expected.size());
    EXPECT_EQ(got.substr(0, 3), expected.substr(0, 3));
}

} // namespace
} // namespace tp
