// The terminal's serial line settings: what a read-back names when a port
// holds other settings than those asked for, and a port that takes them.

#include "tp/serial_line.hpp"
#include "tp_test/pty.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <functional>
#include <string>

namespace tp {
namespace {

// One row of the read-back table. The change is applied to a copy of the wanted settings, and the
// whole text in the last field must match, so an empty string means that no difference may be
// reported.
struct DifferenceCase {
    const char* name;
    std::function<void(termios&)> change; // what the port did to the settings
    const char* named;                    // what the read-back says
};

void PrintTo(const DifferenceCase& c, std::ostream* out) {
    *out << c.name;
}

// Rows that change two settings also fix how the differences are joined: in one text, separated by
// a comma and a space, in the order given here.
const DifferenceCase difference_cases[] = {
    {"Speed", [](termios& t) { cfsetospeed(&t, B115200); },
     "speed 115200 bit/s where 9600 was set"},
    {"DataBits",
     [](termios& t) {
         // The data bits are a field of several bits, so the old size is cleared first. CS7 put on
         // top of CS8 would still read as CS8 on Linux.
         t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
         t.c_cflag |= CS7;
     },
     "7 data bits where 8 were set"},
    {"HardwareFlowControlKept", [](termios& t) { t.c_cflag |= CRTSCTS; },
     "hardware flow control on where off was set"},
    {"ModemLinesNotIgnored", [](termios& t) { t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL); },
     "modem lines ignored off where on was set"},
    {"SoftwareFlowControlAndEcho",
     [](termios& t) {
         t.c_iflag |= IXON;
         t.c_lflag |= ECHO;
     },
     "software flow control of output on where off was set, echo on where off was set"},
    {"ParityAndStopBits", [](termios& t) { t.c_cflag |= PARENB | CSTOPB; },
     "parity on where off was set, 2 stop bits on where off was set"},
    {"ReadSize", [](termios& t) { t.c_cc[VMIN] = 0; },
     "reads of 0 bytes within 0 tenths where 1 within 0 were set"},
    {"NothingDiffers", [](termios&) {}, ""},
};

class SettingsDifferences : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(SettingsDifferences, NameWhatThePortHolds) {
    // Both sides start out equal, so whatever is named can only come from the row's change.
    const termios wanted = serial_line_settings(termios{});
    termios got = wanted;
    GetParam().change(got);
    EXPECT_EQ(settings_differences(wanted, got), GetParam().named);
}

INSTANTIATE_TEST_SUITE_P(SerialLine, SettingsDifferences, ::testing::ValuesIn(difference_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(SerialLine, APortTakesTheLineAndReadsBackRaw9600) {
    test::Pty pty;
    // O_NOCTTY keeps the port from becoming the controlling terminal of the test process.
    const UniqueFd port(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(port.valid());
    termios found{};
    ASSERT_EQ(::tcgetattr(port.get(), &found), 0);
    // A freshly made pseudo-terminal edits lines and echoes.
    ASSERT_NE(found.c_lflag & ICANON, 0U);
    // Built on what the port held, with line editing on, so the flags checked below must really
    // have been cleared.
    const termios wanted = serial_line_settings(found);
    EXPECT_TRUE(program_port(port.get(), wanted).took());
    termios now{};
    // Asks the device again, so the checks do not rest on the result of program_port alone.
    ASSERT_EQ(::tcgetattr(port.get(), &now), 0);
    EXPECT_EQ(cfgetospeed(&now), B9600);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0U);
    // The mask takes in parity, stop bits and hardware flow control, so equality with CS8 alone
    // also shows that those three are off.
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
}

// /dev/null opens normally but refuses terminal calls with ENOTTY, whose system text ends the
// message. That counts as a refusal, not as a lost device.
TEST(SerialLine, SomethingThatIsNoTerminalCannotBeSetUp) {
    const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    const PortProgramming programmed = program_port(null.get(), serial_line_settings(termios{}));
    EXPECT_EQ(programmed.problem,
              "cannot be set up as a terminal device: Inappropriate ioctl for device");
    EXPECT_FALSE(programmed.device_gone());
}

TEST(SerialLine, APortWhoseOtherSideWentIsGoneNotRefusing) {
    test::Pty pty;
    const UniqueFd port(::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(port.valid());
    // The slave is opened before this, since its path does not outlast the master. The descriptor
    // stays open, but the terminal behind it has hung up.
    pty.close_master();
    const PortProgramming programmed = program_port(port.get(), serial_line_settings(termios{}));
    EXPECT_FALSE(programmed.took());
    EXPECT_TRUE(programmed.device_gone()) << programmed.problem;
}

} // namespace
} // namespace tp
