// The terminal on the console it meets in a kiosk: a Linux virtual console,
// with the real POP and the shipped screens, TERM=linux as the unit sets it.
// The screen is read back from the kernel (/dev/vcsuN, /dev/vcsaN), so what
// is checked is what the console made of the bytes, not what was sent. The
// ports are pseudo-terminals and POINT a FIFO, as in the other runs. Where
// the machine has no virtual console the tests may use, they skip and say
// why.

#include "tests/e2e/e2e_support.hpp"
#include "tests/e2e/virtual_console.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace tp::e2e {
namespace {

using Contents = VirtualConsole::Contents;

// The normal attribute of the console: light grey on black.
constexpr int normal_attribute = 0x07;

// The rows a shipped screen leaves on the console over `before`: a line of
// just "~" keeps its row (the only transparent form the shipped screens use).
std::vector<std::string> rows_of_screen(const std::string& name,
                                        const std::vector<std::string>& before) {
    std::istringstream lines(read_file_or_empty(source_dir() + "/screens/" + name + ".scr"));
    std::vector<std::string> rows = before;
    rows.resize(25);
    std::string line;
    for (std::size_t row = 0; row < rows.size() && std::getline(lines, line); ++row) {
        if (line == "~") {
            continue;
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        rows[row] = line;
    }
    return rows;
}

// One terminal run on a claimed console.
class ConsoleRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why_not;
        console = VirtualConsole::claim(why_not);
        if (!console) {
            GTEST_SKIP() << why_not;
        }
        settings_before = console->settings();
    }

    // A run a failed test left behind is killed and reaped here; its status
    // file then tells the rig not to signal a process id that is gone.
    void TearDown() override {
        if (pid > 0 && status.empty()) {
            ::kill(pid, SIGKILL);
            status = wait_for_exit(pid, 10s);
            write_file(rig.state_dir + "/status", status.empty() ? "killed" : status);
        }
    }

    // Starts the terminal and waits until it idles with both ports open.
    void start() {
        rig.open_point_writer();
        auto env = rig.environment();
        env["TERM"] = "linux";
        pid = console->run(program_dir() + "/touchpanel", rig.dir.path(), env,
                           rig.dir.path() + "/stderr.log");
        // The rig's waits look the process up through its launcher's files.
        write_file(rig.state_dir + "/pid", std::to_string(pid));
        ASSERT_TRUE(rig.wait_ports_open()) << read_file_or_empty(rig.dir.path() + "/stderr.log");
        ASSERT_TRUE(rig.wait_blocked());
    }

    bool shows(const std::function<bool(const Contents&)>& ready) const {
        return console->wait_for(ready, deadline);
    }
    std::string dump() const { return console->read().dump(); }

    // The run ended with `ended` (wait_for_exit's result, "" when it did
    // not end) and left the console's settings as they were.
    void expect_ended_as_found(const std::string& ended, const std::string& expected_status) {
        status = ended;
        write_file(rig.state_dir + "/status", status);
        EXPECT_EQ(status, expected_status) << dump();
        EXPECT_EQ(console->settings(), settings_before);
    }

    Rig rig;
    std::unique_ptr<VirtualConsole> console;
    std::string settings_before;
    int pid = -1;
    std::string status;
};

// A relayed message on row 1, then a prompt over screen SCR1 (its
// box-drawing keys in the touch zones, the prompt on row 23), a key
// answered, and the break key's stop notice.
TEST_F(ConsoleRun, RelaysPromptsAndStopsOnTheBreakKey) {
    ASSERT_NO_FATAL_FAILURE(start());

    rig.auxiliary.write("MESSAGE1\r");
    ASSERT_TRUE(rig.host.read_until("MESSAGE1\r"));
    ASSERT_TRUE(shows([](const Contents& c) { return c.rows[0] == "MESSAGE1"; })) << dump();
    {
        const Contents c = console->read();
        EXPECT_EQ(c.cursor_row, 1);
        EXPECT_EQ(c.cursor_column, 9);
    }

    rig.host.write("SCR1\rPLEASE CHOOSE\r");
    std::vector<std::string> expected = rows_of_screen("SCR1", {"MESSAGE1"});
    expected[22] = "PLEASE CHOOSE";
    ASSERT_TRUE(shows([&](const Contents& c) { return c.rows == expected; })) << dump();
    ASSERT_TRUE(rig.wait_blocked());
    {
        const Contents c = console->read();
        EXPECT_EQ(c.rows[4].substr(0, 2 + 3 * 8), "  ┌──────┐") << dump();
        EXPECT_EQ(c.cursor_row, 24);
        EXPECT_EQ(c.cursor_column, 1);
        for (std::size_t row = 0; row < c.attributes.size(); ++row) {
            for (std::size_t column = 0; column < c.attributes[row].size(); ++column) {
                ASSERT_EQ(c.attributes[row][column], normal_attribute)
                    << "row " << row + 1 << " column " << column + 1;
            }
        }
    }
    rig.touch("0");
    rig.touch("T 060 007");
    ASSERT_TRUE(rig.host.read_until("MESSAGE1\r0\r")) << rig.host.received();
    ASSERT_TRUE(rig.wait_blocked());

    // Ctrl+C typed at the console's keyboard: "*Break*" where the cursor
    // stood (row 24), the key prompt below it, which scrolls rows 1-24 and
    // keeps row 25.
    ASSERT_TRUE(console->type("\x03")) << "TIOCSTI refused on " << console->path();
    ASSERT_TRUE(shows([](const Contents& c) {
        return c.rows[23] == "Hit any key to return to system";
    })) << dump();
    {
        const Contents c = console->read();
        EXPECT_EQ(c.rows[22], "*Break*") << dump();
        EXPECT_EQ(c.rows[21], "PLEASE CHOOSE") << dump();
        EXPECT_EQ(c.rows[24], expected[24]) << dump();
    }
    // Any key ends it; keys typed before the wait began are discarded, so
    // type until it has ended.
    const auto end = Clock::now() + deadline;
    std::string ended;
    while ((ended = wait_for_exit(pid, 200ms)).empty() && Clock::now() < end) {
        console->type("x");
    }
    expect_ended_as_found(ended, "exit 0");
}

// Host text over screen SCR3: control bytes and escape sequences (7-bit and
// 8-bit) come out as their code page 437 glyphs, never as console controls;
// carriage returns scroll rows 1-24 and row 25 keeps the screen's last row.
TEST_F(ConsoleRun, ShowsHostTextAsGlyphsAndScrollsRowsOneTo24) {
    ASSERT_NO_FATAL_FAILURE(start());
    rig.host.write("SCR3\r");
    ASSERT_TRUE(rig.host.read_until("READY\r"));
    std::vector<std::string> expected = rows_of_screen("SCR3", {});
    ASSERT_TRUE(shows([&](const Contents& c) { return c.rows == expected; })) << dump();
    ASSERT_TRUE(rig.wait_blocked());

    // SO and SI would switch the console's character set, ESC c reset it,
    // CSI (0x9b) start a sequence, BS move the cursor.
    rig.host.write("AB\x01\x02\x03\x08\x0e\x0f\x18\x1a\x1b[2J\x1b"
                   "c\x7f\x80\x9b"
                   "1m\xdb\xfeZ");
    expected[0] = "AB☺☻♥◘♫☼↑→←[2J←c⌂Ç¢1m█■Z";
    ASSERT_TRUE(shows([&](const Contents& c) {
        return c.rows == expected && c.cursor_column == 25;
    })) << dump();
    rig.host.write("\r");

    // One line a write, each after the one before is shown, so that every
    // chunk starts in column 1 and the fitting rule never adds a line end.
    int cursor = 2;
    for (int n = 1; n <= 30; ++n) {
        const std::string line = "LINE" + std::string(n < 10 ? "0" : "") + std::to_string(n);
        rig.host.write(line + "\r");
        std::string& row = expected[static_cast<std::size_t>(cursor - 1)];
        row = row.size() > line.size() ? line + row.substr(line.size()) : line;
        if (cursor == 24) {
            expected.erase(expected.begin());
            expected.insert(expected.begin() + 23, "");
        } else {
            ++cursor;
        }
        ASSERT_TRUE(shows([&](const Contents& c) {
            return c.rows == expected && c.cursor_row == cursor && c.cursor_column == 1;
        })) << line
            << "\n"
            << dump();
    }
    EXPECT_EQ(expected[0], "LINE08");
    EXPECT_EQ(expected[24], rows_of_screen("SCR3", {})[24]);

    // The end of the text, the acknowledge button, then SIGTERM: the
    // terminal ends at once with the console's settings put back.
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("\x04");
    rig.touch("0");
    ASSERT_TRUE(rig.host.read_until("READY\rREADY\r")) << rig.host.received();
    rig.touch("T 035 021");
    ASSERT_TRUE(rig.host.read_until("READY\rREADY\rA\r")) << rig.host.received();
    ASSERT_TRUE(rig.wait_blocked());
    ::kill(pid, SIGTERM);
    expect_ended_as_found(wait_for_exit(pid, deadline), "exit 0");
}

} // namespace
} // namespace tp::e2e
