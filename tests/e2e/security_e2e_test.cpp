// Bytes from the host, the auxiliary device and the touch panel never reach
// the operator's terminal raw: escape sequences, C1 controls and OSC strings
// are shown as glyphs, and the real terminal's title, colours, cursor and
// screen stay as the terminal's own rules make them.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tp::e2e {
namespace {

bool screen_shown(const Rig& rig, const std::string& name) {
    return rig.pane.wait_for([&](const Screen& rows) { return rows[24].ends_with(" " + name); });
}

// Escape sequences of the pane's own capture other than plain resets mean
// that some cell got an attribute.
bool has_attributes(const std::string& row) {
    std::size_t at = 0;
    while ((at = row.find("\x1b[", at)) != std::string::npos) {
        const std::size_t end = row.find('m', at);
        const std::string sgr =
            row.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (sgr != "\x1b[0m" && sgr != "\x1b[m" && sgr != "\x1b[39m" && sgr != "\x1b[49m") {
            return true;
        }
        at += 2;
    }
    return false;
}

struct HostileText {
    const char* bytes;
    int row;
    const char* shows;
};

TEST(Security, HostTextCannotControlTheOperatorsTerminal) {
    const HostileText texts[] = {
        {"\r\x1b]0;PWNED\x07", 2, "\u2190]0;PWNED"},           // window title (OSC, ended by BEL)
        {"\r\x1b]2;PWNED\x1b\\", 3, "\u2190]2;PWNED\u2190\\"}, // title, ended by ST
        {"\r\x1b[31mRED\x1b[7m", 4, "\u2190[31mRED\u2190[7m"}, // colour, reverse video
        {"\r\x1b[2J\x1b[10;10HMOVED", 5, "\u2190[2J\u2190[10;10HMOVED"},
        {"\r\x9b"
         "31mC1\x9d"
         "0;T\x9c",
         6, "\u00a231mC1\u00a50;T\u00a3"}, // 8-bit CSI, OSC, ST
        {"\r\x1b"
         "c\x1b[?1049h\x1b[?25l",
         7, "\u2190c\u2190[?1049h\u2190[?25l"}, // reset, alternate screen, hidden cursor
    };
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    const std::string title = rig.pane.title();
    rig.host.write("SCR3\r");
    ASSERT_TRUE(rig.host.read_until("READY\r")) << rig.host.received();
    ASSERT_TRUE(screen_shown(rig, "SCR3")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    for (const HostileText& text : texts) {
        SCOPED_TRACE(text.shows);
        rig.host.write(text.bytes);
        ASSERT_TRUE(rig.pane.wait_for_row(text.row, text.shows)) << rig.pane.dump();
        ASSERT_TRUE(rig.wait_blocked());
    }
    const Screen rows = rig.pane.screen();
    const Screen attributes = rig.pane.screen_with_attributes();
    for (const HostileText& text : texts) {
        EXPECT_EQ(rows[static_cast<std::size_t>(text.row - 1)], text.shows);
        EXPECT_FALSE(has_attributes(attributes[static_cast<std::size_t>(text.row - 1)]))
            << attributes[static_cast<std::size_t>(text.row - 1)];
    }
    // Nothing was cleared, moved, retitled or switched.
    EXPECT_TRUE(rows[24].ends_with(" SCR3")) << rig.pane.dump();
    EXPECT_EQ(rig.pane.title(), title);
    EXPECT_EQ(rig.pane.cursor(), (std::pair{7, 17}));
    // The conversation goes on as usual.
    rig.host.write("\x04");
    rig.touch("0");
    ASSERT_TRUE(rig.host.read_until("READY\rREADY\r")) << rig.host.received();
}

TEST(Security, RelayedPromptAndReportedLinesAreShownAsGlyphs) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    const std::string title = rig.pane.title();
    // Eight bytes from the auxiliary device, passed on to the host unchanged.
    rig.auxiliary.write("\x1b]0;EVL\x07\r");
    ASSERT_TRUE(rig.host.read_until("\x1b]0;EVL\x07\r")) << rig.host.received();
    ASSERT_TRUE(rig.pane.wait_for_row(1, "\u2190]0;EVL")) << rig.pane.dump();
    // An unrecognised command (behind a silent one, so that it is
    // dispatched) and then a prompt, both with escapes.
    rig.host.write("SCR12\r\x1b[2J\x1b[H\r");
    ASSERT_TRUE(rig.pane.wait_for_row(1, "\u2190]0;EVLUNKNOWN CALL FOR SCREEN\u2190[2J\u2190[H"))
        << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("SCR1\r\x1b]0;PROMPT\x07\x1b[5mBLINK\r");
    ASSERT_TRUE(rig.pane.wait_for_row(23, "\u2190]0;PROMPT\u2190[5mBLINK")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_FALSE(has_attributes(rig.pane.screen_with_attributes()[22]));
    EXPECT_EQ(rig.pane.title(), title);
    EXPECT_EQ(rig.pop_calls(), std::vector<std::string>{"SCR1"});
}

TEST(Security, TouchReportsShownByTheAcknowledgeButtonAreGlyphs) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    const std::string title = rig.pane.title();
    rig.host.write("SCR3\r");
    ASSERT_TRUE(rig.host.read_until("READY\r")) << rig.host.received();
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("\x04");
    rig.touch("0");
    ASSERT_TRUE(rig.host.read_until("READY\rREADY\r")) << rig.host.received();
    rig.touch("\x1b]0;TOUCH\x07\x1b[41m");
    ASSERT_TRUE(rig.pane.wait_for_row(1, " \u2190]0;TOUCH\u2190[41m")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_FALSE(has_attributes(rig.pane.screen_with_attributes()[0]));
    EXPECT_EQ(rig.pane.title(), title);
}

struct ConsolePort {
    const char* name;
    const char* variable;
    bool pane_device; // the pane's /dev/pts path rather than /dev/tty
    int checkpoint;
};

class PortThatIsTheConsole : public ::testing::TestWithParam<ConsolePort> {};

// A port on the operator's own terminal would hand the peer's bytes to it
// raw; it is refused as a port the machine does not have.
TEST_P(PortThatIsTheConsole, IsRefusedWith68BeforeAByteMoves) {
    const ConsolePort& port = GetParam();
    Rig rig;
    rig.use_recording_pop();
    // What the auxiliary device would have relayed to the host port.
    rig.auxiliary.write("\x1b]0;PWN\x07\r");
    rig.open_point_writer();
    // The pane's own device is known only inside it: a link to it, made by
    // the pane's shell (without the link the path names nothing, still 68).
    const std::string link = rig.dir.path() + "/console";
    if (port.pane_device) {
        rig.shell_setup = "ln -s \"$(tty)\" " + shell_quote(link);
    }
    rig.launch({{port.variable, port.pane_device ? link : std::string("/dev/tty")}});
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    EXPECT_TRUE(shows_fault_report(rig.pane.screen(), 68, port.checkpoint)) << rig.pane.dump();
    EXPECT_EQ(rig.pane.title().find("PWN"), std::string::npos) << rig.pane.title();
    ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
}

INSTANTIATE_TEST_SUITE_P(
    Security, PortThatIsTheConsole,
    ::testing::Values(ConsolePort{"HostPortOnDevTty", "TOUCHPANEL_COM1", false, 22},
                      ConsolePort{"HostPortOnThePane", "TOUCHPANEL_COM1", true, 22},
                      ConsolePort{"AuxiliaryPortOnDevTty", "TOUCHPANEL_COM2", false, 21},
                      ConsolePort{"AuxiliaryPortOnThePane", "TOUCHPANEL_COM2", true, 21}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class PointThatIsTheConsole : public ::testing::TestWithParam<bool> {};

// POINT on the operator's own terminal would put the keyboard in raw mode
// and read keys as touches: it is refused as a device shared with the
// keyboard (70), before its mode is changed, and the break key still works.
TEST_P(PointThatIsTheConsole, IsRefusedWith70BeforeItsModeChanges) {
    const bool pane_device = GetParam();
    Rig rig;
    ::unlink(rig.point_path.c_str());
    rig.shell_setup = "ln -s " + std::string(pane_device ? "\"$(tty)\"" : "/dev/tty") + " POINT";
    rig.launch();
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system", 5s)) << rig.pane.dump();
    EXPECT_TRUE(shows_fault_report(rig.pane.screen(), 70, 20)) << rig.pane.dump();
    ASSERT_TRUE(rig.press_key_until_ended("C-c")) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
}

INSTANTIATE_TEST_SUITE_P(Security, PointThatIsTheConsole, ::testing::Bool(),
                         [](const auto& param_info) {
                             return std::string(param_info.param ? "LinkToThePane" : "DevTty");
                         });

// The command interpreter gets the terminal and nothing else of the
// terminal's own: neither serial port nor the pointing device is open in it.
// The interpreter here lists its open descriptors and where each leads.
TEST(Security, TheInterpreterInheritsNoPortAndNoPointingDevice) {
    Rig rig;
    const std::string listing = rig.dir.path() + "/descriptors";
    const std::string interpreter = rig.dir.path() + "/list-descriptors";
    write_file(interpreter,
               "#!/bin/sh\n"
               "for fd in /proc/$$/fd/*; do\n"
               "  printf '%s %s\\n' \"${fd##*/}\" \"$(readlink \"$fd\")\"\n"
               "done > " +
                   shell_quote(listing + ".part") +
                   "\n"
                   "mv " +
                   shell_quote(listing + ".part") + " " + shell_quote(listing) + "\n",
               test::FileMode::executable);
    ASSERT_TRUE(rig.start({{"COMSPEC", interpreter}})) << rig.pane.dump();
    // "SCR0" leads back to idle polling, where a relay shows the ports work.
    rig.host.write("SCR0\r");
    std::string listed;
    for (const auto end = Clock::now() + deadline; listed.empty() && Clock::now() < end;) {
        std::this_thread::sleep_for(20ms);
        listed = read_file_or_empty(listing);
    }
    ASSERT_FALSE(listed.empty()) << "the interpreter never ran" << rig.pane.dump();

    std::vector<std::string> targets;
    std::istringstream lines(listed);
    for (std::string number, target; lines >> number && std::getline(lines >> std::ws, target);) {
        targets.push_back(target);
    }
    // The listing sees at least the terminal on its standard descriptors.
    ASSERT_GE(targets.size(), 3U) << listed;
    for (const std::string& target : targets) {
        EXPECT_NE(target, rig.host.slave_path()) << listed;
        EXPECT_NE(target, rig.auxiliary.slave_path()) << listed;
        EXPECT_NE(target, rig.point_path) << listed;
    }
    // And the terminal goes on with its ports.
    ASSERT_TRUE(rig.wait_blocked());
    rig.auxiliary.write("ABCDEFGH\r");
    EXPECT_TRUE(rig.host.read_until("ABCDEFGH\r")) << rig.host.received();
}

// A port path that came out empty in a test must never let the terminal fall
// back to the machine's own serial port.
TEST(RigLaunch, AnEmptyPortVariableIsRefusedBeforeTheTerminalStarts) {
    for (const char* variable : {"TOUCHPANEL_COM1", "TOUCHPANEL_COM2"}) {
        Rig rig;
        EXPECT_THROW(rig.launch({{variable, ""}}), std::invalid_argument) << variable;
        EXPECT_FALSE(rig.pid().has_value()) << variable;
    }
}

} // namespace
} // namespace tp::e2e
