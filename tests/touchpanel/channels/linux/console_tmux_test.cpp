// The console as a real terminal shows it: the driver program renders
// scripted console operations in an 80x25 tmux pane, and the tests read the
// pane back with capture-pane. Nothing here uses the project's own screen
// model to judge the screen.

#include "tests/touchpanel/channels/linux/test_pty.hpp"
#include "tp_test/tmux_pane.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

namespace tp {
namespace {

using namespace test;

// Encodes text as two lowercase digits per byte, so that blanks, line ends and control bytes
// cannot break up a script line: "A\x1b" becomes "411b". Empty text becomes "-", which keeps a
// word in that place.
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, '\xc9' is negative and its shifted value would index before the
        // table. As an unsigned byte it gives 12 and 9, "c9".
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out.empty() ? "-" : out;
}

// A script for the driver (see tmux_console_driver.cpp).
class Script {
  public:
    Script& clear() { return add("clear"); }
    Script& move(int row, int column) {
        return add("move " + std::to_string(row) + " " + std::to_string(column));
    }
    // The last word says whether an end of line follows the text; text("", true) adds "text -
    // end", an end of line alone.
    Script& text(std::string_view bytes, bool end = false) {
        return add("text " + hex(bytes) + (end ? " end" : " none"));
    }
    // The command is added as it is, not in hex, so it must not contain a line end: the rest would
    // become a script line of its own.
    Script& run(const std::string& command) { return add("run " + command); }
    Script& wait() { return add("wait"); }
    Script& abort() { return add("abort"); }
    Script& overflow() { return add("overflow"); }
    const std::string& lines() const { return m_lines; }

  private:
    Script& add(const std::string& line) {
        m_lines += line + "\n";
        return *this;
    }
    std::string m_lines;
};

class ConsoleInTmux : public ::testing::Test {
  protected:
    // Skipping here keeps the test body from running, but the fixture's members, the pane
    // included, are already constructed by then.
    void SetUp() override {
        if (!TmuxPane::available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
    }

    // Runs the driver on `script` in the pane; afterwards the pane's shell
    // runs `after` and records the keyboard's settings. Returns once the
    // driver says the screen is drawn.
    void start(const Script& script, const std::string& after = "") {
        write_file(dir.file("script"), script.lines());
        // No core files from the signals that would leave one.
        // The driver writes UTF-8, in the locale the pane has always had.
        const std::string line =
            "export LC_ALL=C.UTF-8; ulimit -c 0; " + shell_quote(TP_CONSOLE_DRIVER) + " " +
            shell_quote(dir.file("script")) + " " + shell_quote(ready) + "; " + after +
            " stty -a >" + shell_quote(dir.file("stty")) + "; echo >" + shell_quote(done);
        // `after` stands directly before stty in this line, so a caller's text has to end with its
        // own semicolon.
        pane.run(line);
        // A script without a wait may never produce `ready`, so `done`, which the shell writes
        // last, ends the waiting too. A failure here returns from start() only; a test that goes
        // on to use the driver checks HasFatalFailure() first.
        ASSERT_TRUE(eventually([&] { return file_exists(ready) || file_exists(done); }, 20s))
            << "the driver never got to its wait";
    }
    // Usable only once `ready` exists, that is, after a script that reached its wait; std::stol
    // throws if the file holds no number.
    pid_t driver_pid() const { return static_cast<pid_t>(std::stol(read_file(ready))); }
    // The shell creates `done` after stty has finished, so keyboard_settings_after() has a
    // complete file to read only once this has returned true.
    bool finished() {
        return eventually([&] { return file_exists(done); }, 20s);
    }
    std::string keyboard_settings_after() const { return read_file(dir.file("stty")); }
    // The pane's scroll region, rows counted from 0 ("0-24": the whole pane).
    // (The cursor flag says nothing once the pane is dead: tmux hides it then.)
    std::string scroll_region() const {
        return pane.format("#{scroll_region_upper}-#{scroll_region_lower}");
    }

    // The order of these members matters: both paths are built from `dir`, and `pane`, declared
    // last, is destroyed first, while the directory is still there.
    TempDir dir;
    std::string ready = dir.file("ready");
    std::string done = dir.file("done");
    TmuxPane pane{PaneSize{}, AfterExit::pane_stays};
};

std::string numbered(int i) {
    return (i < 10 ? "L0" : "L") + std::to_string(i);
}

TEST_F(ConsoleInTmux, RowsOneTo24ScrollAndRow25Stays) {
    Script script;
    script.clear().move(25, 1).text("ROW 25").move(1, 1);
    for (int i = 1; i <= 30; ++i) {
        script.text(numbered(i), true);
    }
    start(script.wait());
    const auto rows = pane.screen();
    // L01 to L23 fill rows 1-23. The ends of L24 to L30, each on row 24, scroll seven times, so
    // row 1 shows L08, row 23 shows L30 and row 24 is left blank.
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(rows[static_cast<std::size_t>(row - 1)], numbered(row + 7)) << "row " << row;
    }
    EXPECT_EQ(rows[23], "");
    EXPECT_EQ(rows[24], "ROW 25");
    EXPECT_EQ(pane.cursor(), std::make_pair(24, 1));
}

TEST_F(ConsoleInTmux, TextWrapsAfterColumn80AndFitsOnARow) {
    start(Script()
              .clear()
              .move(3, 1)
              .text(std::string(80, 'A') + "B")
              .move(10, 1)
              .text(std::string(80, 'C'))
              .text("", true) // from the pending wrap: one row down only
              .text("D")
              .move(15, 79)
              .text("xyz") // does not fit in columns 79-80
              .move(25, 1)
              .text(std::string(80, 'Z'))
              .wait());
    const auto rows = pane.screen();
    EXPECT_EQ(rows[2], std::string(80, 'A'));
    EXPECT_EQ(rows[3], "B");
    EXPECT_EQ(rows[9], std::string(80, 'C'));
    EXPECT_EQ(rows[10], "D");
    // Had the pending wrap and the end of line each moved the cursor down, D would be here on row
    // 12 and not on row 11.
    EXPECT_EQ(rows[11], "");
    // Three characters do not fit in the two columns left, so the text moves to row 16 whole
    // instead of being split.
    EXPECT_EQ(rows[14], "");
    EXPECT_EQ(rows[15], "xyz");
    EXPECT_EQ(rows[24], std::string(80, 'Z')) << "the terminal did not wrap or scroll by itself";
    EXPECT_EQ(rows[0], "") << "nothing scrolled";
    EXPECT_EQ(pane.cursor(), std::make_pair(25, 80)) << "a pending wrap is shown at column 80";
}

TEST_F(ConsoleInTmux, DataBytesAreGlyphsNeverControls) {
    // These bytes would erase the screen, set the title, change the text attribute and reset the
    // terminal if they got through raw. The literal is split after \x9b and \x1b because a hex
    // escape takes in every hex digit that follows, here the 5 and the c.
    start(Script()
              .clear()
              .text("keep", true)
              .text("\x1b[2J\x1b]2;pwned\x1b\\\x9b"
                    "5m\x1b"
                    "c",
                    true)
              .text("\x01\x7f\xc9\xcd\xbb\xb0\xe1\xff|", true)
              .wait());
    const auto rows = pane.screen();
    EXPECT_EQ(rows[0], "keep") << "no clear, no reset reached the terminal";
    EXPECT_EQ(rows[1], "←[2J←]2;pwned←\\¢5m←c");
    EXPECT_EQ(rows[2], "☺⌂╔═╗░ß\u00a0|");
    // The title is not part of the captured rows, so it is asked for separately.
    EXPECT_EQ(pane.format("#{pane_title}").find("pwned"), std::string::npos);
}

TEST_F(ConsoleInTmux, TheConsoleGoesOnWhereACommandLeftTheCursor) {
    start(Script()
              .clear()
              .move(2, 1)
              .text("mine")
              .run("printf '\\033[5;1Hdrawn by the command\\033[20;5H'")
              .text("X")
              .wait());
    const auto rows = pane.screen();
    EXPECT_EQ(rows[1], "mine");
    EXPECT_EQ(rows[4], "drawn by the command") << "what the command drew stays";
    // "mine" ended at row 2, column 5. X at row 20, column 5 shows that the position came from the
    // terminal and not from the console's last own output.
    EXPECT_EQ(rows[19], "    X");
}

TEST_F(ConsoleInTmux, ACommandEndingOnRow25IsFollowedByAnEndOfLine) {
    start(Script()
              .clear()
              .move(24, 1)
              .text("was 24")
              .run("printf '\\033[25;1HP25'")
              .text("Y")
              .wait());
    const auto rows = pane.screen();
    // The command leaves the cursor on row 25 after "P25". The end of line that follows moves "was
    // 24" up to row 23 and puts the cursor at the start of row 24, where Y lands.
    EXPECT_EQ(rows[22], "was 24") << "rows 1-24 scrolled by one";
    EXPECT_EQ(rows[23], "Y");
    EXPECT_EQ(rows[24], "P25") << "row 25 does not scroll";
}

TEST_F(ConsoleInTmux, TheTerminalIsHandedBackAtTheEnd) {
    // Thirty lines are more than the pane's 25 rows, so they push "ROW 25" off only if the whole
    // screen scrolls again.
    std::string lines = "i=0; while [ $i -lt 30 ]; do i=$((i+1)); echo S$i; done;";
    start(Script().clear().move(25, 1).text("ROW 25").move(1, 1).text("hello"), lines);
    ASSERT_TRUE(finished());
    const std::string settings = keyboard_settings_after();
    // stty -a shows a setting that is off with a minus, "-icanon", so the leading blank tells on
    // from off. The blank after echo keeps longer names such as echoe from matching.
    EXPECT_NE(settings.find(" icanon"), std::string::npos) << settings;
    EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
    const auto rows = pane.screen();
    // The shell's lines scroll the whole screen again: row 25 went with them.
    for (const std::string& row : rows) {
        EXPECT_NE(row, "ROW 25");
    }
    // Shows that the loop really printed; without its output the check above could pass for the
    // wrong reason.
    EXPECT_NE(std::find(rows.begin(), rows.end(), "S30"), rows.end());
}

class KeyboardBackAfterASignal : public ConsoleInTmux, public ::testing::WithParamInterface<int> {};

TEST_P(KeyboardBackAfterASignal, WhileWaitingForAKey) {
    start(Script().clear().text("waiting").wait());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(::kill(driver_pid(), GetParam()), 0);
    // The shell gets to stty only after the driver has ended, so this also shows that the signal
    // did end it.
    ASSERT_TRUE(finished());
    const std::string settings = keyboard_settings_after();
    EXPECT_NE(settings.find(" icanon"), std::string::npos) << settings;
    EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
    // A region still limited to rows 1-24 would read "0-23".
    EXPECT_EQ(scroll_region(), "0-24");
}

INSTANTIATE_TEST_SUITE_P(Signals, KeyboardBackAfterASignal,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS,
                                           SIGFPE, SIGXCPU, SIGUSR1, SIGUSR2, SIGALRM, SIGPROF,
                                           SIGRTMIN + 1),
                         [](const ::testing::TestParamInfo<int>& param) {
                             // Real-time signals have no abbreviation and give null, so they are
                             // named by number. Test names allow no plus sign, which rules out
                             // "RTMIN+1".
                             const char* name = sigabbrev_np(param.param);
                             return name != nullptr ? std::string(name)
                                                    : "RT" + std::to_string(param.param);
                         });

TEST_F(ConsoleInTmux, KeyboardBackAfterAnAbort) {
    // There is no wait in this script, so start() can return on `done`, after the driver has died.
    start(Script().clear().text("going").abort());
    ASSERT_TRUE(finished());
    const std::string settings = keyboard_settings_after();
    EXPECT_NE(settings.find(" icanon"), std::string::npos) << settings;
    EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
}

// A stack overflow's SIGSEGV finds no stack for a handler on the program's
// own; the handler has a stack of its own.
TEST_F(ConsoleInTmux, KeyboardAndScreenBackAfterAStackOverflow) {
    // The cursor is moved off row 25 before "deep" is written, so the overflow comes while the
    // console is in its scrolling rows.
    start(Script().clear().move(25, 1).text("ROW 25").move(1, 1).text("deep").overflow());
    ASSERT_TRUE(finished());
    const std::string settings = keyboard_settings_after();
    EXPECT_NE(settings.find(" icanon"), std::string::npos) << settings;
    EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
    EXPECT_EQ(scroll_region(), "0-24");
}

TEST_F(ConsoleInTmux, AKeyEndsTheWait) {
    start(Script().clear().text("press a key").wait());
    ASSERT_FALSE(HasFatalFailure());
    pane.send_keys({"x"});
    // The script's last step is the wait, so `done` appears only if the key reached the driver
    // through the pane.
    EXPECT_TRUE(finished());
}

} // namespace
} // namespace tp
