// The test-support library on its own: files and quoting, temporary
// directories, pseudo-terminals, children with a bounded wait, tmux panes.

#include "tp_test/child.hpp"
#include "tp_test/files.hpp"
#include "tp_test/pty.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace tp::test {
namespace {

TEST(Files, WrittenBytesReadBackWhole) {
    const TempDir dir;
    // The explicit length keeps the null byte, where a C string would end after "a". The "\r\n"
    // and the 0xff would show up any text conversion.
    const std::string bytes("a\0b\r\n\xff", 6);
    // The folder "deeper" does not exist yet, so this also needs write_file to make the parent.
    write_file(dir.file("deeper/file"), bytes);
    EXPECT_EQ(read_file(dir.file("deeper/file")), bytes);
    EXPECT_EQ(read_file_or_empty(dir.file("deeper/file")), bytes);
}

TEST(Files, AMissingFileIsAnErrorOrEmptyAsAsked) {
    const TempDir dir;
    EXPECT_THROW(read_file(dir.file("none")), std::runtime_error);
    EXPECT_EQ(read_file_or_empty(dir.file("none")), "");
    EXPECT_FALSE(read_file_if_present(dir.file("none")).has_value());
    EXPECT_FALSE(file_exists(dir.file("none")));
}

TEST(Files, AnExecutableFileRuns) {
    const TempDir dir;
    write_file(dir.file("run"), "#!/bin/sh\nexit 7\n", FileMode::executable);
    Child child({.argv = {dir.file("run")}});
    const auto status = child.wait_for();
    ASSERT_TRUE(status.has_value());
    // A status of 7 can only come from the script's own exit; a program that could not be run
    // would give 127.
    EXPECT_EQ(describe_status(*status), "exit 7");
}

TEST(Files, AQuotedWordReachesTheShellAsItStands) {
    const TempDir dir;
    // Holds a character for each kind of shell treatment: both quotes, a variable, a command
    // substitution, a backslash and a wildcard. If one were expanded, the text read back would
    // differ.
    const std::string word = "it's \"$HOME\" `x` \\ *";
    const std::string line =
        "printf '%s' " + shell_quote(word) + " > " + shell_quote(dir.file("out"));
    Child child({.argv = {"/bin/sh", "-c", line}});
    // The file is read only after the shell has ended, when printf has written it whole.
    ASSERT_TRUE(child.wait_for().has_value());
    EXPECT_EQ(read_file(dir.file("out")), word);
}

TEST(TempDir, LiesInTheRunFolderAndGoesWithWhatATestClosed) {
    std::string path;
    {
        const TempDir dir;
        path = dir.path();
        // A search from position 0 backwards can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(path.rfind(run_folder() + "/", 0), 0u) << path;
        const std::string inner = dir.make_dir("closed");
        write_file(inner + "/file", "x");
        // The file is closed before its folder, since nothing inside a folder of mode 0 can be
        // reached by an ordinary user.
        ASSERT_EQ(::chmod((inner + "/file").c_str(), 0), 0);
        ASSERT_EQ(::chmod(inner.c_str(), 0), 0);
    }
    EXPECT_FALSE(file_exists(path));
}

TEST(Pty, BytesCrossBothWays) {
    // Raw mode matters twice: the slave gets the 12 bytes without a line end, and no echo of them
    // mixes with "back" on the master.
    const Pty pty(PtySettings::raw);
    const UniqueFd slave = pty.open_slave();
    pty.write("to the slave");
    char buffer[64] = {};
    ASSERT_EQ(::read(slave.get(), buffer, sizeof buffer), 12);
    EXPECT_EQ(std::string(buffer, 12), "to the slave");
    ASSERT_EQ(::write(slave.get(), "back", 4), 4);
    EXPECT_EQ(pty.read(4), "back");
    EXPECT_EQ(pty.read_available(), "");
}

TEST(Child, AWaitThatRunsOutLeavesTheChildRunningUntilKilled) {
    Child child({.argv = {"sleep", "1000"}});
    // Running out of time must only report, so the child is still there for the kill below.
    EXPECT_FALSE(child.wait_for(std::chrono::milliseconds(50)).has_value());
    EXPECT_FALSE(child.ended());
    const int status = child.kill_and_reap();
    EXPECT_EQ(describe_status(status), "signal 9");
    EXPECT_TRUE(child.ended());
}

TEST(Child, DescriptorsEnvironmentAndDirectoryAreTheSetupsOwn) {
    const TempDir dir;
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);
    Child child({.argv = {"/bin/sh", "-c", "printf '%s %s' \"$WHERE\" \"$(pwd)\""},
                 .environment = std::vector<std::string>{"WHERE=here", "PATH=/usr/bin:/bin"},
                 .cwd = dir.path(),
                 .stdout_fd = write_end.get()});
    // With the test's copy closed, the child holds the last write end, so the read below meets end
    // of file even if nothing was printed.
    write_end.reset();
    // Waiting before reading cannot stall the child, because its short output fits in the pipe.
    ASSERT_TRUE(child.wait_for().has_value());
    char buffer[4096] = {};
    const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), "here " + dir.path());
}

TEST(TmuxPane, ShowsWhatRunsInItAndLeavesNothingWhenItGoes) {
    if (!TmuxPane::available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    std::string directory;
    std::string server;
    {
        // The pane has to outlive its program here, or there would be no dead pane left to ask
        // about.
        const TmuxPane pane({.columns = 40, .rows = 10}, AfterExit::pane_stays);
        directory = pane.directory();
        // The server's pid is taken while it runs, to look for it in /proc after the pane object
        // has gone.
        server = pane.format("#{pid}");
        // The read holds the program open after printing, so the pane is seen alive first and ends
        // when Enter arrives.
        pane.run("printf 'first\\nsecond'; read -r line");
        ASSERT_TRUE(pane.wait_for_text("second")) << pane.dump();
        // Only two rows have text; the rest are there as empty strings, because the screen has its
        // full height.
        EXPECT_EQ(pane.screen().size(), 10u);
        EXPECT_EQ(pane.screen()[0], "first") << pane.dump();
        EXPECT_FALSE(pane.dead());
        pane.send_keys({"Enter"});
        // The program ends some time after the key is sent, so its death is polled for.
        EXPECT_TRUE(pane.wait_for([&](const Screen&) { return pane.dead(); }));
        EXPECT_TRUE(file_exists(pane.socket_path()));
    }
    EXPECT_FALSE(file_exists(directory));
    // A zombie counts as gone: its stat entry still exists, but the state after the closing
    // parenthesis is Z.
    EXPECT_FALSE(file_exists("/proc/" + server + "/stat") &&
                 read_file_or_empty("/proc/" + server + "/stat").find(") Z") == std::string::npos)
        << "the tmux server " << server << " still runs";
}

} // namespace
} // namespace tp::test
