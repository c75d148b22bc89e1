// touchpanel-sim in the user's window (a tmux pane): --interactive mirrors
// the screen there and takes the window's keys and clicks as touches, and
// Ctrl+C and the next key as the terminal's break and its key; the window is
// put back as it was. --show alone mirrors without taking the keyboard.

#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using tp::test::contains;
using tp::test::Screen;
using tp::test::shell_quote;
using namespace std::chrono_literals;

class SimWindow : public ::testing::Test {
  protected:
    tp::test::TempDir m_temp;
    fs::path m_dir;
    std::optional<tp::test::TmuxPane> m_window;

    void SetUp() override {
        m_dir = m_temp.path();
        fs::create_directory(m_dir / "tmp");
    }
    void TearDown() override {
        m_window.reset();
        EXPECT_TRUE(fs::is_empty(m_dir / "tmp"));
    }

    // Runs the sim in a window of 80 x 40 with the given options and script;
    // the window's settings are saved before and after, and the status kept.
    void start(const std::string& options, const std::string& script) {
        tp::test::write_file(m_dir / "script.sim", script);
        m_window.emplace(tp::test::PaneSize{.columns = 80, .rows = 40},
                         tp::test::AfterExit::pane_stays);
        const std::string dir = m_dir.string();
        const std::string command =
            "stty -g >" + shell_quote(dir + "/stty.before") + "; " +
            shell_quote(TP_BIN_DIR "/touchpanel-sim") + " " + options + " " +
            shell_quote(dir + "/script.sim") + " 2>" + shell_quote(dir + "/err") + "; echo $? >" +
            shell_quote(dir + "/status") + "; stty -g >" + shell_quote(dir + "/stty.after");
        m_window->run("cd " + shell_quote(dir) + " && exec env " +
                      shell_quote("TMPDIR=" + dir + "/tmp") + " LANG=C.UTF-8 bash -c " +
                      shell_quote(command));
    }

    void expect_clean_end(const std::string& status) const {
        ASSERT_TRUE(m_window->wait_for([&](const Screen&) { return m_window->dead(); }, 60s))
            << m_window->dump();
        EXPECT_EQ(tp::test::read_file_or_empty(m_dir / "status"), status)
            << tp::test::read_file_or_empty(m_dir / "err");
        EXPECT_EQ(tp::test::read_file_or_empty(m_dir / "stty.after"),
                  tp::test::read_file_or_empty(m_dir / "stty.before"));
        // Back on the window's own screen: the mirror is gone with the alternate screen.
        EXPECT_FALSE(contains(m_window->screen(), "PLEASE ANSWER")) << m_window->dump();
    }
};

std::string row(const Screen& screen, std::size_t number) {
    return screen.at(number - 1);
}

TEST_F(SimWindow, InteractiveTakesKeysAndClicksAsTouchesAndCtrlCAsTheBreakKey) {
    start("--interactive",
          "send-host \"SCR1\"\nsend-host \"TOUCH FIVE\"\nexpect-screen 23 \"TOUCH FIVE\"\n"
          "expect-host \"5\" within 60s\n"
          "send-host \"SCR1\"\nsend-host \"CLICK NINE\"\nexpect-host \"9\" within 60s\n");
    ASSERT_TRUE(m_window->wait_for([](const Screen& s) { return row(s, 23) == "TOUCH FIVE"; }, 30s))
        << m_window->dump();
    EXPECT_TRUE(contains(m_window->screen(), "PLEASE ANSWER")) << m_window->dump();
    // The conversation below the screen.
    EXPECT_TRUE(m_window->wait_for_text("host sends  \"TOUCH FIVE\\r\"", 20s)) << m_window->dump();
    m_window->send_keys({"5"});
    ASSERT_TRUE(m_window->wait_for_text("to host     \"5\"", 30s)) << m_window->dump();

    // The answer to the key code shows its prompt without asking for a key.
    ASSERT_TRUE(m_window->wait_for([](const Screen& s) { return row(s, 23) == "CLICK NINE"; }, 30s))
        << m_window->dump();
    // Ctrl+C is the break key: a stop the script does not expect ends the
    // run at once with its report, the window put back first.
    m_window->send_keys({"C-c"});
    // The script's last step never came: the run fails with its report.
    expect_clean_end("1\n");
    EXPECT_NE(
        tp::test::read_file_or_empty(m_dir / "err")
            .find(
                "script.sim:7: expect-host \"9\" within 60s\n  the terminal stopped with *Break*"),
        std::string::npos)
        << tp::test::read_file_or_empty(m_dir / "err");
}

TEST_F(SimWindow, InteractiveClickTouchesTheCellClicked) {
    start("--interactive",
          "send-host \"SCR1\"\nsend-host \"CLICK NINE\"\nexpect-screen 23 \"CLICK NINE\"\n"
          "expect-host \"9\" within 60s\nbreak\nexpect-stop break\n");
    ASSERT_TRUE(m_window->wait_for([](const Screen& s) { return row(s, 23) == "CLICK NINE"; }, 30s))
        << m_window->dump();
    m_window->type("\x1b[<0;62;21M");
    ASSERT_TRUE(m_window->wait_for_text("to host     \"9\"", 30s)) << m_window->dump();
    m_window->type("\x1b[<0;62;21m");
    // The script is done and its stop answered: the terminal ends, so does the run.
    expect_clean_end("0\n");
}

TEST_F(SimWindow, ShowMirrorsTheScreenAndLeavesTheKeyboardAlone) {
    start(
        "--show",
        "send-host \"SCR1\"\nsend-host \"SHOWN HERE\"\nexpect-screen 23 \"SHOWN HERE\"\nwait 3s\n");
    ASSERT_TRUE(m_window->wait_for([](const Screen& s) { return row(s, 23) == "SHOWN HERE"; }, 30s))
        << m_window->dump();
    m_window->send_keys({"5"}); // no touch: the keyboard is not the sim's
    expect_clean_end("0\n");
    EXPECT_EQ(tp::test::read_file_or_empty(m_dir / "err"), "");
}

} // namespace
