// The one pseudo-terminal pair of the tools and the tests: what each setting
// of the slave does to the bytes, whether a holder of the slave is seen, the
// port settings the sim waits for, and a write that cannot go.

#include "tp/pseudo_terminal.hpp"
#include "tp/unique_fd.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <system_error>
#include <vector>

namespace tp {
namespace {

using namespace std::chrono_literals;

// What the slave side gives within `limit`, read as it comes.
std::string read_slave(int fd, std::chrono::milliseconds limit = 300ms) {
    std::string got;
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, static_cast<int>(limit.count())) > 0) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
        limit = 50ms;
    }
    return got;
}

struct SettingsCase {
    const char* name;
    SlaveSettings settings;
    std::string slave_reads; // of "ab\r" and a control byte written to the master
    std::string echoed;      // what the master reads back
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << c.name;
}

// As the kernel makes it the slave cooks and echoes; `raw` passes the bytes
// as they are (a port the terminal programs); `listening` only turns CR into
// a line end, and echoes nothing.
const std::vector<SettingsCase> settings_cases = {
    {"AsMadeCooksAndEchoes", SlaveSettings::as_made,
     "a\x01"
     "b\n",
     "a^Ab\r\n"},
    {"RawPassesEveryByte", SlaveSettings::raw,
     "a\x01"
     "b\r",
     ""},
    {"ListeningEndsLinesAtCr", SlaveSettings::listening,
     "a\x01"
     "b\n",
     ""},
};

class PseudoTerminalSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(PseudoTerminalSettings, ShapeWhatReachesTheSlave) {
    const SettingsCase& c = GetParam();
    const PseudoTerminal pair(c.settings);
    const UniqueFd slave = pair.open_slave();
    pair.write("a\x01"
               "b\r");
    EXPECT_EQ(read_slave(slave.get()), c.slave_reads);
    EXPECT_EQ(pair.read_available(), c.echoed);
}

INSTANTIATE_TEST_SUITE_P(Slave, PseudoTerminalSettings, ::testing::ValuesIn(settings_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// The sim and the demo watch whether the terminal holds a port: no holder
// after creation, one while a descriptor of the slave is open, none again
// once it is closed.
TEST(PseudoTerminal, SeesWhetherTheSlaveIsHeld) {
    const PseudoTerminal pair(SlaveSettings::raw);
    EXPECT_FALSE(pair.slave_open());
    {
        const UniqueFd slave = pair.open_slave();
        EXPECT_TRUE(pair.slave_open());
    }
    EXPECT_FALSE(pair.slave_open());
}

// A raw pair is not yet a port: only the settings touchpanel gives its ports
// (line errors marked, modem lines ignored, no line editing) make it one.
TEST(PseudoTerminal, KnowsTheSettingsOfAProgrammedPort) {
    const PseudoTerminal pair(SlaveSettings::raw);
    const UniqueFd slave = pair.open_slave();
    EXPECT_FALSE(pair.programmed_as_port());
    termios line{};
    ASSERT_EQ(::tcgetattr(slave.get(), &line), 0);
    line.c_iflag |= PARMRK;
    line.c_cflag |= CLOCAL;
    ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &line), 0);
    EXPECT_TRUE(pair.programmed_as_port());
    line.c_lflag |= ICANON;
    ASSERT_EQ(::tcsetattr(slave.get(), TCSANOW, &line), 0);
    EXPECT_FALSE(pair.programmed_as_port());
}

// Nobody reads the slave: a non-blocking master fills, and the write gives
// up after its limit instead of hanging the tool or the test.
TEST(PseudoTerminal, AWriteThatCannotGoEndsAtItsLimit) {
    const PseudoTerminal pair(SlaveSettings::raw);
    const UniqueFd slave = pair.open_slave();
    pair.make_nonblocking();
    const std::string lots(4 * 1024 * 1024, 'x');
    EXPECT_THROW(pair.write(lots, 50ms), std::system_error);
}

} // namespace
} // namespace tp
