// The pop program itself, run with its standard output on a pipe or on a
// pseudo-terminal.

#include "pop/screen_parser.hpp"
#include "pop/screen_renderer.hpp"
#include "tests/pop/run_process.hpp"
#include "tests/pop/terminal_replay.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using pop_test::ProcessResult;
using pop_test::ProcessSetup;
using pop_test::Stdout;

// Runs the built pop program in a temporary directory and checks its exit status, output bytes and
// messages. A test puts screen files under tmp/env or tmp/screens, run() starts pop there with a
// chosen kind of standard output, and the bytes are compared directly or replayed onto a grid to
// see what a terminal would show. The statuses form a contract: 0 for a drawn screen, 1 for one
// missing or unreadable, 2 for a refused command line or name, 3 for output that failed. No test
// puts a file under the name below.
constexpr const char* unshipped = "NO_SUCH_TEST_SCREEN";

class PopProgram : public testing::Test {
  protected:
    // Runs pop in the temporary directory, with POP_SCREENS pointing at
    // tmp/env when env_dir is set and unset otherwise.
    ProcessResult run(std::vector<std::string> args, bool env_dir = true,
                      Stdout kind = Stdout::pipe, const std::string& binary = POP_BINARY) {
        ProcessSetup setup;
        setup.argv = {binary};
        setup.argv.insert(setup.argv.end(), args.begin(), args.end());
        setup.cwd = m_tmp.path();
        setup.stdout_kind = kind;
        if (env_dir) {
            setup.set_env.emplace_back("POP_SCREENS", (m_tmp / "env").string());
        } else {
            // The variable is removed outright, since one inherited from the caller's environment
            // would steer the search.
            setup.unset_env.emplace_back("POP_SCREENS");
        }
        return pop_test::run_process(setup);
    }

    void put(const std::string& dir, const std::string& name, std::string_view bytes) {
        tp::test::write_file(m_tmp / dir / (name + ".scr"), bytes);
    }

    tp::test::TempDir m_tmp;
};

TEST_F(PopProgram, DrawsTheScreenFileAndExitsZero) {
    const std::string file = "~\nHello\n~~\xE2\x94\x8C~\n";
    put("env", "T1", file);
    const ProcessResult r = run({"T1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The same file rendered in this process must give identical bytes, so the program adds
    // nothing of its own. The literal below pins real bytes, which comparing the renderer with
    // itself cannot do.
    EXPECT_EQ(r.out, pop::render(pop::parse_screen(file)));
    EXPECT_NE(r.out.find("\x1b[2;1HHello    "), std::string::npos);
}

TEST_F(PopProgram, OnATerminalTheOutputIsTheSameAndHoldsNoLineFeed) {
    put("env", "T1", "~\nLine two\nLine three\n");
    const ProcessResult r = run({"T1"}, true, Stdout::terminal);
    EXPECT_EQ(r.exit_code, 0);
    // ESC 7 saves the cursor and ESC 8 restores it, so the output has to be framed by the pair.
    EXPECT_TRUE(r.out.starts_with("\0337")) << r.out;
    EXPECT_TRUE(r.out.ends_with("\0338")) << r.out;
    // A terminal commonly turns a line feed into carriage return and line feed, and a line feed on
    // the bottom row scrolls; rows are reached by cursor positioning instead.
    EXPECT_EQ(r.out.find_first_of("\r\n"), std::string::npos);
    const pop_test::Replay replay = pop_test::replay(r.out);
    ASSERT_TRUE(replay.ok) << replay.error;
    EXPECT_EQ(pop_test::row_utf8(replay.grid, 3).substr(0, 10), "Line three");
}

TEST_F(PopProgram, PopScreensWinsThenScreensInTheWorkingDirectory) {
    // S exists in both places with different text, so the output tells which file was used; W
    // exists only in the second.
    put("env", "S", "from env");
    put("screens", "S", "from cwd");
    put("screens", "W", "only cwd");
    EXPECT_NE(run({"S"}).out.find("from env"), std::string::npos);
    EXPECT_NE(run({"S"}, false).out.find("from cwd"), std::string::npos);
    // POP_SCREENS without the file passes the search on.
    const ProcessResult w = run({"W"});
    EXPECT_EQ(w.exit_code, 0);
    EXPECT_NE(w.out.find("only cwd"), std::string::npos);
}

TEST_F(PopProgram, AMissingScreenShowsItsNameOnRow25AndExitsOne) {
    for (const bool env_dir : {true, false}) {
        const ProcessResult r = run({unshipped}, env_dir);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "");
        const pop_test::Replay replay = pop_test::replay(r.out);
        ASSERT_TRUE(replay.ok) << replay.error;
        // The name has 19 characters, so 61 spaces must fill the row to 80 and cover what stood
        // there.
        EXPECT_EQ(pop_test::row_utf8(replay.grid, 25),
                  std::string(unshipped) + std::string(80 - std::string(unshipped).size(), ' '));
        EXPECT_EQ(pop_test::row_utf8(replay.grid, 24), std::string(80, '.'));
    }
}

TEST_F(PopProgram, AnUnreadableScreenEntryShowsTheNameWithoutTryingFurther) {
    std::filesystem::create_directories(m_tmp / "env" / "D.scr");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here; the
    // timed_out check below catches a pop that hangs on it.
    ASSERT_EQ(::mkfifo((m_tmp / "env" / "F.scr").c_str(), 0600), 0);
    // Readable files of the same names wait in the next directory. Unlike a missing file, an entry
    // that cannot be read must end the search, so their text may not appear.
    put("screens", "D", "later");
    put("screens", "F", "later");
    for (const char* name : {"D", "F"}) {
        const ProcessResult r = run({name});
        EXPECT_FALSE(r.timed_out) << name;
        EXPECT_EQ(r.exit_code, 1) << name;
        EXPECT_EQ(r.out.find("later"), std::string::npos) << name;
        EXPECT_NE(r.out.find(std::string("\x1b[25;1H") + name), std::string::npos) << name;
    }
}

TEST_F(PopProgram, AHostileFileIsDrawnSafelyAndBounded) {
    // A string_view literal: the NUL inside would end a plain literal's string.
    using namespace std::string_view_literals;
    // The literal is split after the last \x1b because c is a hex digit and would be taken into
    // the escape.
    constexpr std::string_view hostile_start = "~\nOK\x1b[2J\x1b[1;24r\x1b"
                                               "c\x07\x00\x9B\xC2\x9B\r\n\xFF\xFE\xE6\xBC\xA2\n"sv;
    // The size catches both a literal cut at the NUL and an escape that swallowed a character.
    static_assert(hostile_start.size() == 30);
    std::string hostile(hostile_start);
    // The 200 line feeds push the title sequence far below row 25, where nothing is drawn.
    hostile += std::string(200, '\n') + "\x1b]2;owned\x07";
    hostile += std::string(1 << 20, '\x1b'); // far beyond what pop reads
    put("env", "H", hostile);
    const ProcessResult r = run({"H"}, true, Stdout::terminal);
    EXPECT_EQ(r.exit_code, 0);
    const pop_test::Replay replay = pop_test::replay(r.out);
    ASSERT_TRUE(replay.ok) << replay.error;
    // The escape byte after OK shows as U+FFFD, three bytes in UTF-8, so five bytes are compared.
    EXPECT_EQ(pop_test::row_utf8(replay.grid, 2).substr(0, 5), "OK\xEF\xBF\xBD");
    // A screen has 80 * 25 = 2000 cells, or 6000 bytes at three bytes each. The bound leaves room
    // for positioning but fails if output grows with the file.
    EXPECT_LT(r.out.size(), 16u * 1024u);
}

TEST_F(PopProgram, NamesThatAreNotPlainAreRefusedBeforeAnyFileIsOpened) {
    // A file the refused names would reach if they were used as paths.
    tp::test::write_file(m_tmp / "secret.scr", "SECRET");
    // This makes a file named "...scr" in tmp/env, so the name ".." would find something if it
    // were looked up.
    put("env", "..", "SECRET");
    const std::string names[] = {"../secret", "env/../../secret", "..",     "a/b",
                                 ".hidden",   "SCR1\x1b[2J",      "SCR1\n", std::string(65, 'N'),
                                 ""};
    for (const std::string& name : names) {
        const ProcessResult r = run({name});
        // Status 2 with no output sets a refused name apart from a missing screen, which gives 1
        // and draws the name.
        EXPECT_EQ(r.exit_code, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_NE(r.err.find("not a screen name"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "raw escape in the message";
    }
}

TEST_F(PopProgram, CommandLine) {
    const ProcessResult none = run({});
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("usage: pop NAME"), std::string::npos);

    const ProcessResult version = run({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("pop ") + TP_VERSION + "\n");

    // Help that was asked for goes to standard output with status 0; the same usage text after a
    // mistake goes to standard error with 2.
    const ProcessResult help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: pop NAME")) << help.out;
    EXPECT_EQ(help.err, "");

    for (const std::vector<std::string>& bad : {std::vector<std::string>{"-x"}, {"SCR1", "SCR2"}}) {
        const ProcessResult r = run(bad);
        EXPECT_EQ(r.exit_code, 2) << bad[0];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
}

TEST_F(PopProgram, RunsUnderTheNamePop) {
    put("env", "T1", "Hi\n");
    // POP_LINK replaces POP_BINARY as the program started; the rest of the setup is unchanged.
    const ProcessResult r = run({"T1"}, true, Stdout::pipe, POP_LINK);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\x1b[1;1HHi"), std::string::npos);
}

TEST_F(PopProgram, AClosedOutputIsAFailingStatus) {
    put("env", "T1", "Hi\n");
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process.
    // Status 3 therefore shows that pop outlived the signal and noticed the failed write.
    EXPECT_EQ(run({"T1"}, true, Stdout::broken_pipe).exit_code, 3);
}

} // namespace
