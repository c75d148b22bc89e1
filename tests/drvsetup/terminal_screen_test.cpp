// The real program's screen and Enter waits: on a pipe, on a pseudo-terminal
// made here, and in a tmux pane whose screen is read as a terminal shows it.

#include "tests/drvsetup/drvsetup_harness.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>

namespace drvsetup_test {
namespace {

using Files = std::map<std::string, std::string>;

const std::string image = driver_image(3000);
const std::vector<std::string> usual = {"msg.txt", "panel.sys"};
const std::string line = "device=panel.sys\r\n";
const std::string clear_sequence = "\x1b[0m\x1b[2J\x1b[H";

class Waits : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!InputWatch::available()) {
            GTEST_SKIP() << "/proc does not tell what a process waits in";
        }
        write_file(work / "msg.txt", numbered_messages());
        write_file(work / "panel.sys", image);
    }

    Environment boot_a() const { return {{"DRVSETUP_DRIVE_A", root_a}}; }
    Environment boot_c() const {
        return {{"COMSPEC", "C:\\COMMAND.COM"}, {"DRVSETUP_DRIVE_C", root_c}};
    }
    Files installed() const { return Files{{"config.sys", line}, {"panel.sys", image}}; }

    TempDir work;
    const std::string root_a = work.make_dir("A");
    const std::string root_c = work.make_dir("C");
};

TEST_F(Waits, OnAPipeLineFeedsAndTheEndOfInputAreEnter) {
    Child child(usual, boot_a(), InputKind::pipe, work.path());
    ASSERT_TRUE(child.output_until(shown({1, 2})));
    ASSERT_TRUE(child.reading_input());
    child.send("keys ");
    ASSERT_TRUE(child.reading_input_after(5)) << "other bytes do not end the wait";
    EXPECT_EQ(child.output(), shown({1, 2}));
    EXPECT_TRUE(dir_contents(root_a).empty());

    // Two line feeds at once answer two waits, each taking only its own.
    child.send("\n\n");
    ASSERT_TRUE(child.output_until(shown({1, 2, 5, 6, 7, 8, 9, 10})));
    ASSERT_TRUE(child.reading_input()) << "the last wait";
    EXPECT_EQ(dir_contents(root_a), installed());

    const Outcome outcome = child.wait(); // closes the input: the last Enter
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_EQ(outcome.out, shown({1, 2, 5, 6, 7, 8, 9, 10}));
}

TEST_F(Waits, OnATerminalOnlyEnterEndsTheWaitAndNothingIsEchoed) {
    Child child(usual, boot_c(), InputKind::terminal, work.path());
    ASSERT_TRUE(child.output_until("slot 4\r\n"));
    ASSERT_TRUE(child.reading_input());
    const termios during = child.terminal_settings();
    EXPECT_EQ(during.c_lflag & static_cast<tcflag_t>(ICANON | ECHO), 0u);

    // Letters, a line feed, arrow keys in both encodings, a modified arrow
    // key; a lone Escape last, which the Enter after it does not join.
    const std::string keys = "ab\n\x1b[A\x1b[B\x1bOC\x1bOD\x1b[1;5C\x1b";
    child.send(keys);
    ASSERT_TRUE(child.reading_input_after(keys.size()));
    EXPECT_TRUE(dir_contents(root_c).empty());

    child.send("\r");
    const Outcome outcome = child.wait();
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(dir_contents(root_c), installed());
    EXPECT_EQ(outcome.out,
              clear_sequence + "slot 3\r\nslot 4\r\n" + clear_sequence + clear_sequence);
    EXPECT_TRUE(same_modes(child.terminal_settings(), child.initial_settings()));
}

// Each way a wait on a terminal can end other than by Enter: the process ends
// by its signal, nothing is installed, and the terminal is as it was.
struct Interruption {
    const char* what;
    void (*interrupt)(Child&);
    int signal;
    bool terminal_left = true; // the test still holds the terminal afterwards
};

void PrintTo(const Interruption& c, std::ostream* out) {
    *out << c.what;
}

const Interruption interruptions[] = {
    {"the break key", [](Child& c) { c.send("\x03"); }, SIGINT},
    {"SIGTERM", [](Child& c) { ::kill(c.pid(), SIGTERM); }, SIGTERM},
    {"SIGQUIT", [](Child& c) { ::kill(c.pid(), SIGQUIT); }, SIGQUIT},
    {"a hang-up", [](Child& c) { c.hang_up(); }, SIGHUP, false},
};

class Interrupted : public Waits, public ::testing::WithParamInterface<Interruption> {};

TEST_P(Interrupted, EndsTheInstallerAndPutsTheTerminalBack) {
    const Interruption& c = GetParam();
    Child child(usual, boot_a(), InputKind::terminal, work.path());
    ASSERT_TRUE(child.output_until("slot 2\r\n"));
    ASSERT_TRUE(child.reading_input());
    c.interrupt(child);
    const Outcome outcome = child.wait();
    EXPECT_FALSE(outcome.exited) << "code " << outcome.code;
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_TRUE(dir_contents(root_a).empty());
    if (c.terminal_left) {
        EXPECT_TRUE(same_modes(child.terminal_settings(), child.initial_settings()));
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, Interrupted, ::testing::ValuesIn(interruptions),
                         [](const ::testing::TestParamInfo<Interruption>& param) {
                             return test_name(param.param.what);
                         });

// The screens as a terminal shows them: each from the top left corner of a
// cleared screen, keys other than Enter changing nothing, and a blank screen
// at the end.
TEST_F(Waits, InATerminalEachScreenStartsOnAClearedScreen) {
    if (!TmuxPane::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    // The inner shell gives its process number to the installer it becomes;
    // the outer one writes down how the installer ended.
    const std::string installer =
        "echo $$ > drvsetup.pid; exec env -u COMSPEC DRVSETUP_DRIVE_A=" + shell_quote(root_a) +
        " " + shell_quote(drvsetup_binary()) + " msg.txt panel.sys";
    const std::string command = "seq 1 40; cd " + shell_quote(work.path()) + " && { sh -c " +
                                shell_quote(installer) + "; echo $? > drvsetup.status; }";
    const TmuxPane pane({}, AfterExit::pane_stays);
    pane.run(command);
    ASSERT_TRUE(pane_shows(pane, {"slot 1", "slot 2"})) << "the numbers printed before are gone";
    EXPECT_EQ(pane.cursor(), (std::pair{3, 1}));

    const auto pid_text = wait_for_line_in(work / "drvsetup.pid");
    ASSERT_TRUE(pid_text);
    const pid_t pid = static_cast<pid_t>(std::stol(*pid_text));
    const auto ended = [pid] { return ::kill(pid, 0) != 0; };
    InputWatch watch(pid);
    ASSERT_TRUE(watch.reading(std::nullopt, ended));
    pane.type("x");
    pane.send_keys({"Left"});
    ASSERT_TRUE(watch.reading(4, ended)) << "a letter and an arrow key leave the wait on";
    EXPECT_TRUE(pane_shows(pane, {"slot 1", "slot 2"}));
    EXPECT_EQ(pane.cursor(), (std::pair{3, 1}));

    pane.send_keys({"Enter"});
    EXPECT_TRUE(pane_shows(pane, {"slot 5", "slot 6", "slot 7"}));
    pane.send_keys({"Enter"});
    EXPECT_TRUE(pane_shows(pane, {"slot 8", "slot 9", "slot 10"}));
    pane.send_keys({"Enter"});
    EXPECT_EQ(wait_for_line_in(work / "drvsetup.status"), "2");
    EXPECT_TRUE(pane_shows(pane, std::vector<std::string>{}));
    EXPECT_EQ(dir_contents(root_a), installed());
}

// What the installer says of a drive that another installer holds stands on
// the screen: the wait below the second screen, and the refusal on the
// cleared screen after the last one, where the clearing cannot wipe it.
TEST_F(Waits, InATerminalTheReasonForLeavingTheDriveStaysShown) {
    if (!TmuxPane::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    const tp::UniqueFd other(::open(root_a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0) << "another installer's hold";
    const std::string installer =
        "exec env -u COMSPEC DRVSETUP_LOCK_WAIT=1 DRVSETUP_DRIVE_A=" + shell_quote(root_a) + " " +
        shell_quote(drvsetup_binary()) + " msg.txt panel.sys";
    // The pane is kept alive after the installer: tmux's note on a dead pane
    // scrolls the screen by a row.
    const std::string command = "cd " + shell_quote(work.path()) + " && { sh -c " +
                                shell_quote(installer) +
                                "; echo $? > drvsetup.status; exec sleep 60; }";
    const TmuxPane pane({}, AfterExit::pane_stays);
    pane.run(command);
    // Rows joined, as a long path wraps the line.
    const auto text = [&] {
        std::string joined;
        for (const std::string& row : pane.screen()) {
            joined += row;
        }
        return joined;
    };
    ASSERT_TRUE(pane_shows(pane, {"slot 1", "slot 2"}));
    pane.send_keys({"Enter"});
    ASSERT_TRUE(pane_shows(pane, {"slot 5", "slot 6", "slot 7"}));
    pane.send_keys({"Enter"});
    ASSERT_TRUE(pane.wait_for([&](const auto&) {
        return text().starts_with("slot 5slot 6slot 7drvsetup: another installer is changing "
                                  "drive A (" +
                                  root_a + "); waiting up to 1 s for it to end");
    })) << pane.dump();
    ASSERT_TRUE(pane_shows(pane, {"slot 8", "slot 9", "slot 10"})) << pane.dump();
    pane.send_keys({"Enter"});
    EXPECT_EQ(wait_for_line_in(work / "drvsetup.status"), "10");
    EXPECT_TRUE(pane.wait_for([&](const auto&) {
        return text().starts_with("drvsetup: another installer was still changing drive A (" +
                                  root_a + ") after 1 s; nothing was changed");
    })) << pane.dump();
    EXPECT_TRUE(dir_contents(root_a).empty());
}

} // namespace
} // namespace drvsetup_test
