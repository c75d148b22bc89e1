// TOUCHPANEL_TRACE, from the real program: a whole conversation (a relay, a
// prompt and key, a text conversation, a fault) line by line; hostile bytes
// written so that nothing reaches a terminal raw; a trace file that cannot be
// opened or written (a FIFO without a reader among them, which must not hold
// the start) is one warning and the terminal works on; and a file
// truncated under the running terminal (logrotate's copytruncate) goes on at
// its new end.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tp::e2e {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines after the start line with their milliseconds taken off, after
// checking that the milliseconds are whole numbers that never go back. Each
// screen's duration becomes "D".
::testing::AssertionResult events_of(const std::string& trace, std::vector<std::string>& events) {
    const std::vector<std::string> lines = lines_of(trace);
    if (lines.empty() ||
        !std::regex_match(
            lines[0],
            std::regex(R"(touchpanel-trace 1 start \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )"
                       R"(touchpanel \d+\.\d+\.\d+ pid \d+)"))) {
        return ::testing::AssertionFailure() << "start line: " << (lines.empty() ? "" : lines[0]);
    }
    long last = 0;
    const std::regex timed(R"((0|[1-9]\d*) (.*))");
    const std::regex screen(R"(screen (\S+) \d+ (.*))");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::smatch parts;
        if (!std::regex_match(lines[i], parts, timed)) {
            return ::testing::AssertionFailure() << "line " << i + 1 << ": " << lines[i];
        }
        const long ms = std::stol(parts[1]);
        if (ms < last) {
            return ::testing::AssertionFailure() << "time goes back at line " << i + 1;
        }
        last = ms;
        events.push_back(std::regex_replace(parts[2].str(), screen, "screen $1 D $2"));
    }
    return ::testing::AssertionSuccess();
}

TEST(Trace, AWholeConversationLineByLine) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start({{"TOUCHPANEL_TRACE", rig.dir.path() + "/trace"}})) << rig.pane.dump();
    // A relay, answered with a screen that ends the pass.
    rig.auxiliary.write("MESSAGE1\r");
    ASSERT_TRUE(rig.host.read_until("MESSAGE1\r"));
    rig.host.write("SCR0\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(1));
    ASSERT_TRUE(rig.wait_blocked());
    // A prompt, a touch outside the keys, then key 1.
    rig.host.write("SCR1\rPROMPT\r");
    ASSERT_TRUE(rig.pane.wait_for_row(23, "PROMPT")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    rig.touch("0");
    rig.touch("XX099Y099");
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.clear_received();
    rig.touch("0");
    rig.touch("XX010Y006");
    ASSERT_TRUE(rig.host.read_until("1\r"));
    rig.host.write("SCR0\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(3));
    ASSERT_TRUE(rig.wait_blocked());
    // Host text, acknowledged.
    rig.host.clear_received();
    rig.host.write("SCR3\r");
    ASSERT_TRUE(rig.host.read_until("READY\r"));
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("HELLO");
    ASSERT_TRUE(rig.pane.wait_for_text("HELLO")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("\x04");
    ASSERT_TRUE(rig.wait_blocked());
    rig.touch("0");
    ASSERT_TRUE(rig.host.read_until("READY\rREADY\r"));
    rig.touch("XX030Y021");
    ASSERT_TRUE(rig.host.read_until("A\r"));
    rig.host.write("SCR0\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(5));
    ASSERT_TRUE(rig.wait_blocked());
    // The host's adapter goes.
    rig.host.close_master();
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();

    std::vector<std::string> events;
    ASSERT_TRUE(events_of(rig.file("trace"), events)) << rig.file("trace");
    const std::vector<std::string> expected = {
        "open point " + rig.dir.path() + "/POINT",
        "open aux " + rig.auxiliary.slave_path(),
        "open host " + rig.host.slave_path(),
        "recv aux MESSAGE1\\r",
        "send host MESSAGE1\\r",
        "recv host SCR0\\r",
        "screen SCR0 D exit 0",
        "recv host SCR1\\r",
        "recv host PROMPT\\r",
        "screen SCR1 D exit 0",
        "point 0\\r\\n",
        "point XX099Y099\\r\\n",
        "touch none XX099Y099",
        "point 0\\r\\n",
        "point XX010Y006\\r\\n",
        "touch key 1 XX010Y006",
        "beep",
        "send host 1\\r",
        "recv host SCR0\\r",
        "screen SCR0 D exit 0",
        "recv host SCR3\\r",
        "screen SCR3 D exit 0",
        "send host READY\\r",
        "recv host HELLO",
        "recv host \\x04",
        "point 0\\r\\n",
        "send host READY\\r",
        "point XX030Y021\\r\\n",
        "touch key A XX030Y021",
        "beep",
        "send host A\\r",
        "recv host SCR0\\r",
        "screen SCR0 D exit 0",
        "fault 57 checkpoint 101",
        "stop fault 57",
        "exit 0",
    };
    EXPECT_EQ(events, expected) << rig.file("trace");
}

TEST(Trace, HostileBytesAreWrittenEscaped) {
    Rig rig;
    ASSERT_TRUE(rig.start({{"TOUCHPANEL_TRACE", rig.dir.path() + "/trace"}})) << rig.pane.dump();
    // Eight bytes once the NUL is dropped: relayed as they are.
    rig.auxiliary.write(std::string("\x1b[31m\\\0\xffZ\r", 10));
    ASSERT_TRUE(rig.host.read_until("Z\r"));
    // A prompt with a bell, an escape and a line feed in it.
    rig.host.write("SCR1\r\x07\x1b]0;x\n\x07\r");
    ASSERT_TRUE(rig.pane.wait_for_bell()) << rig.pane.dump();
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended());
    const std::string trace = rig.file("trace");
    for (const char byte : trace) {
        ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte <= 0x7e)) << trace;
    }
    std::vector<std::string> events;
    ASSERT_TRUE(events_of(trace, events)) << trace;
    const auto has = [&](const std::string& event) {
        return std::find(events.begin(), events.end(), event) != events.end();
    };
    EXPECT_TRUE(has("recv aux \\x1b[31m\\\\\\x00\\xffZ\\r")) << trace;
    EXPECT_TRUE(has("send host \\x1b[31m\\\\\\xffZ\\r")) << trace;
    EXPECT_TRUE(has("recv host \\x07\\x1b]0;x\\n\\x07\\r")) << trace;
    EXPECT_TRUE(has("beep")) << trace;
    EXPECT_EQ(events.back(), "exit 0");
    EXPECT_EQ(events[events.size() - 2], "stop terminate");
}

struct UnusableCase {
    const char* name;
    const char* file; // {dir} stands for the rig's directory, {host} for the host port
    const char* warning;
    bool make_fifo = false; // the file is made a FIFO that no one reads
};

void PrintTo(const UnusableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnusableTraceFile : public ::testing::TestWithParam<UnusableCase> {};

TEST_P(UnusableTraceFile, IsOneWarningAndTheTerminalWorksOn) {
    const UnusableCase& c = GetParam();
    Rig rig;
    std::string file = c.file;
    if (const auto at = file.find("{dir}"); at != std::string::npos) {
        file.replace(at, 5, rig.dir.path());
    }
    if (file == "{host}") {
        file = rig.host.slave_path();
    }
    if (c.make_fifo) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
    }
    rig.open_point_writer();
    rig.launch({{"TOUCHPANEL_TRACE", file}}, "2>err");
    ASSERT_TRUE(rig.wait_ports_open()) << rig.pane.dump();
    rig.auxiliary.write("MESSAGE1\r");
    ASSERT_TRUE(rig.host.read_until("MESSAGE1\r"));
    ASSERT_TRUE(rig.pane.wait_for_row(1, "MESSAGE1")) << rig.pane.dump();
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended());
    EXPECT_EQ(rig.status(), "exit 0");
    const std::string err = rig.file("err");
    const std::string warning = "touchpanel: trace " + file + " " + c.warning + ": tracing ends\n";
    EXPECT_NE(err.find(warning), std::string::npos) << err;
    EXPECT_EQ(err.find("tracing ends"), err.rfind("tracing ends")) << "one warning only\n" << err;
    // No trace line went to the host or onto the operator's screen.
    EXPECT_EQ(rig.host.received().find("touchpanel-trace"), std::string::npos)
        << rig.host.received();
    EXPECT_EQ(find_row(rig.pane.screen(), "touchpanel-trace"), -1) << rig.pane.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Trace, UnusableTraceFile,
    ::testing::Values(UnusableCase{"NoSuchDirectory", "{dir}/no-such-dir/trace",
                                   "cannot be opened: No such file or directory"},
                      UnusableCase{"ADirectory", "{dir}", "cannot be opened: Is a directory"},
                      UnusableCase{"FullDevice", "/dev/full",
                                   "cannot be written: No space left on device"},
                      UnusableCase{"TheHostPort", "{host}",
                                   "is a terminal device (a serial port or the console)"},
                      UnusableCase{"TheConsole", "/dev/tty",
                                   "is a terminal device (a serial port or the console)"},
                      // Never waited for: the start goes on at once.
                      UnusableCase{"AFifoWithoutAReader", "{dir}/trace",
                                   "cannot be opened: No such device or address", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A run before was cut short in the middle of a line (a full disk): this
// run's start line is not glued onto it.
TEST(Trace, EachRunStartsOnALineOfItsOwn) {
    Rig rig;
    const std::string file = rig.dir.path() + "/trace";
    write_file(file, "touchpanel-trace 1 start 2026-12-25T00:12:05.123Z touchpanel 1.0.0 pid 1\n"
                     "12 recv host SC");
    ASSERT_TRUE(rig.start({{"TOUCHPANEL_TRACE", file}})) << rig.pane.dump();
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended());
    const std::vector<std::string> lines = lines_of(rig.file("trace"));
    ASSERT_GE(lines.size(), 3U);
    EXPECT_EQ(lines[1], "12 recv host SC");
    EXPECT_TRUE(lines[2].starts_with("touchpanel-trace 1 start ")) << lines[2];
}

TEST(Trace, ATruncatedFileGoesOnAtItsNewEnd) {
    Rig rig;
    const std::string file = rig.dir.path() + "/trace";
    ASSERT_TRUE(rig.start({{"TOUCHPANEL_TRACE", file}})) << rig.pane.dump();
    rig.auxiliary.write("MESSAGE1\r");
    ASSERT_TRUE(rig.host.read_until("MESSAGE1\r"));
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);
    rig.host.write("SCR12\r");
    ASSERT_TRUE(rig.wait_blocked());
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended());
    const std::string trace = rig.file("trace");
    // No hole of NUL bytes where the old lines stood: the next line is first.
    ASSERT_FALSE(trace.empty());
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"(^\d+ recv host SCR12\\r\n)"))) << trace;
    EXPECT_EQ(trace.find('\0'), std::string::npos);
}

} // namespace
} // namespace tp::e2e
