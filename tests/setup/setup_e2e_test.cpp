// touchpanel-setup end to end: the real program on a sysfs-like tree whose
// adapters are pseudo-terminals of the test, a POINT FIFO, a settings file
// and a stand-in for systemctl; the interactive steps in a tmux pane of
// 80x25, read back as a person would see them.

#include "tests/setup/setup_tree.hpp"
#include "tp/unique_fd.hpp"
#include "tp_test/child.hpp"
#include "tp_test/files.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace setup {
namespace {

using namespace std::chrono_literals;
using tp::test::read_file;
using tp::test::shell_quote;
using tp::test::write_file;

// A command in a pane ends with `echo "exit $?"; sleep 3`: the shell stays a
// moment, since tmux may stop reading a pane whose last process ended before
// it has shown all that was written.
struct SetupRun {
    // -1 means no exit status was had: the tool was ended by a signal, or the wait for it gave no
    // result.
    int status = -1;
    std::string out;
    std::string err;
};

// The tool with `arguments`, its output and errors captured; `during` runs
// while it does (to write to a port, say).
SetupRun run_setup(const std::vector<std::string>& arguments,
                   const std::function<void()>& during = {}) {
    int out[2];
    int err[2];
    // Close-on-exec keeps stray copies of these descriptors out of the programs started. A write
    // end left open in one of them would keep the end of file from coming, and read_to_end below
    // waits for it.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv{TP_SETUP_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    tp::test::Child child(
        tp::test::ChildSetup{.argv = argv, .stdout_fd = out[1], .stderr_fd = err[1]});
    ::close(out[1]);
    ::close(err[1]);
    // This runs in the test's own thread before anything is read, so what the tool writes
    // meanwhile has to fit into the pipes' buffers.
    if (during) {
        during();
    }
    SetupRun run;
    // The pipes are drained before the wait: a tool blocked on a full pipe would never exit. The
    // test's own write ends were closed above, or the end would not come.
    EXPECT_TRUE(tp::test::read_to_end({{out[0], &run.out}, {err[0], &run.err}}));
    ::close(out[0]);
    ::close(err[0]);
    const auto status = child.wait_for();
    // WEXITSTATUS has a meaning only after WIFEXITED says the process exited by itself.
    run.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return run;
}

// Points the tool at the test's tree in place of the machine's own /sys and /dev.
std::vector<std::string> roots(const test::SetupTree& tree) {
    return {"--sysfs", tree.sysfs(), "--dev", tree.dev()};
}

// The first list is taken by value, so the caller's list stays as it was; the second follows it in
// order.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The port's terminal flags and output speed as one text, so that two states can be compared and a
// difference is readable in the failure message. The control characters (c_cc) are not part of it.
std::string settings_of(const tp::test::Pty& pty) {
    const tp::UniqueFd slave = pty.open_slave();
    termios now{};
    ::tcgetattr(slave.get(), &now);
    std::ostringstream text;
    text << now.c_iflag << ' ' << now.c_oflag << ' ' << now.c_cflag << ' ' << now.c_lflag << ' '
         << cfgetospeed(&now);
    return text.str();
}

TEST(SetupList, ShowsEachAdapterWithItsNamesMakerAndWhoHasItOpen) {
    test::SetupTree tree(test::two_adapters());
    // pty(1) is behind ttyUSB1, the third adapter listed. O_NOCTTY keeps the port from becoming
    // the test's controlling terminal.
    tp::UniqueFd held(::open(tree.pty(1).slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    tp::test::Child holder(tp::test::ChildSetup{.argv = {"sleep", "30"}, .stdin_fd = held.get()});
    // The test lets go of its own descriptor, so that sleep is the one holder left; otherwise the
    // list would name the test as well.
    held.reset();
    // Gives the child time to become sleep, since the expected line carries the process name as
    // well as the pid.
    std::this_thread::sleep_for(100ms);
    const SetupRun run = run_setup(with({"list"}, roots(tree)));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const std::string& line :
         {"1  " + tree.dev() + "/ttyS0  serial8250  (a port of the machine itself)",
          std::string("   the machine's own console: never used by the terminal or this tool"),
          "2  " + tree.dev() +
              "/ttyUSB0  ftdi_sio  FTDI FT232R USB UART (USB 0403:6001, serial "
              "HOST0001)",
          "   stable name: " + tree.by_id(0),
          "3  " + tree.dev() +
              "/ttyUSB1  cp210x  Silicon Labs CP2102 USB to UART Bridge Controller (USB "
              "10c4:ea60, serial AUX00001)",
          "   open in pid " + std::to_string(holder.pid()) +
              ", sleep: end it when it is not "
              "needed: kill " +
              std::to_string(holder.pid())}) {
        // The line end is part of the match, so nothing may follow the expected text on its line.
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
    // Only the held adapter names a holder.
    EXPECT_EQ(run.out.find("open in"), run.out.rfind("open in")) << run.out;
}

TEST(SetupListen, ShowsWhatArrivesOnEachAdapterAndPutsItsSettingsBack) {
    test::SetupTree tree(test::two_adapters());
    // Taken before the tool opens the port, for the comparison after it has ended.
    const std::string before = settings_of(tree.pty(0));
    const SetupRun run = run_setup(with({"listen", "--seconds", "2"}, roots(tree)), [&] {
        // The bytes must come after the tool has opened the port and set it to raw mode, yet well
        // inside the 2 seconds it listens.
        std::this_thread::sleep_for(700ms);
        // SCR1 is 4 bytes, the carriage return 1 and the clear-screen sequence 4 (ESC, [, 2, J),
        // which makes the 9 bytes reported below.
        tree.pty(0).write("SCR1\r\x1b[2J");
    });
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("     1  ttyS0  is the machine's console: not opened\n"),
              std::string::npos)
        << run.out;
    // The host's bytes as they came (raw mode: no CR translated), escaped.
    EXPECT_NE(run.out.find("     2  ttyUSB0  9 bytes: SCR1\\r\\x1b[2J\n"), std::string::npos)
        << run.out;
    // An adapter on which nothing arrived still gets its line, so silence can be told from a port
    // left out.
    EXPECT_NE(run.out.find("     3  ttyUSB1  0 bytes\n"), std::string::npos) << run.out;
    // What a device sends must reach the user's terminal only in escaped form: a raw ESC would let
    // it clear the screen or move the cursor.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_EQ(settings_of(tree.pty(0)), before);
    // Nothing was sent to the host.
    EXPECT_EQ(tree.pty(0).read_available(100ms), "");
}

TEST(SetupListen, OnTheConsoleTheAdaptersAreChosenByKeysAndTouches) {
    if (!tp::test::TmuxPane::available()) {
        GTEST_SKIP() << "tmux is missing";
    }
    test::SetupTree tree(test::two_adapters());
    const std::string point = tree.dev() + "/POINT";
    ASSERT_EQ(::mkfifo(point.c_str(), 0600), 0);
    // The pane has to outlive the tool, because the last checks read what it printed on its way
    // out.
    tp::test::TmuxPane pane({80, 25}, tp::test::AfterExit::pane_stays);
    std::string command = shell_quote(TP_SETUP_BINARY) + " listen --point " + shell_quote(point);
    for (const std::string& word : roots(tree)) {
        command.push_back(' ');
        command.append(shell_quote(word));
    }
    pane.run(command);
    // Bytes are written only once the prompt is up, when the tool is known to be running its
    // listening screen.
    ASSERT_TRUE(pane.wait_for_text("Choosing the HOST's adapter")) << pane.dump();
    // Eight digits and a carriage return, 9 bytes. The adapters are fed in reverse order, so each
    // row has to follow its own port and not the order of arrival.
    tree.pty(1).write("12345678\r");
    ASSERT_TRUE(pane.wait_for_text("3  ttyUSB1  9 bytes: 12345678\\r")) << pane.dump();
    tree.pty(0).write("SCR0\r");
    ASSERT_TRUE(pane.wait_for_text("2  ttyUSB0  5 bytes: SCR0\\r")) << pane.dump();
    // The console is no choice; the host's adapter by its number.
    pane.type("1");
    // The 2 goes in right after the refused 1. Keys are read in order, so once HOST 2 shows, the 1
    // has been dealt with and the check that HOST 1 is absent means something.
    pane.type("2");
    ASSERT_TRUE(pane.wait_for_text("HOST 2  ttyUSB0")) << pane.dump();
    EXPECT_FALSE(tp::test::contains(pane.screen(), "HOST 1")) << pane.dump();
    ASSERT_TRUE(pane.wait_for_text("Choosing the AUXILIARY device's adapter")) << pane.dump();
    // The auxiliary's by a touch on its row (row 5), then the Done button.
    const tp::UniqueFd touches(::open(point.c_str(), O_WRONLY | O_CLOEXEC));
    // Opening a FIFO for writing blocks until a reader has it open, so a valid descriptor also
    // shows that the tool is reading POINT.
    ASSERT_TRUE(touches.valid());
    // A report gives the column, then the row: column 10, row 5. The line with the single 0 is the
    // release.
    const std::string aux_row = "T 010 005\r\n0\r\n";
    ASSERT_EQ(::write(touches.get(), aux_row.data(), aux_row.size()),
              static_cast<ssize_t>(aux_row.size()));
    ASSERT_TRUE(pane.wait_for_text("AUX  3  ttyUSB1")) << pane.dump();
    // Column 70 of row 24, the last row but one of the pane's 25.
    const std::string done = "T 070 024\r\n0\r\n";
    ASSERT_EQ(::write(touches.get(), done.data(), done.size()), static_cast<ssize_t>(done.size()));
    // The choice, by stable name, once the console is handed back (long
    // names wrap: the rows are read as one text).
    const auto joined = [](const tp::test::Screen& rows) {
        std::string text;
        for (const std::string& row : rows) {
            text += row;
        }
        return text;
    };
    // The shell and the tool share the pane, so the text is polled for; the host's line is then
    // looked up in a screen read after the auxiliary's has appeared.
    ASSERT_TRUE(pane.wait_for([&](const tp::test::Screen& rows) {
        return joined(rows).find("auxiliary: " + tree.by_id(1)) != std::string::npos;
    })) << pane.dump();
    const std::string text = joined(pane.screen());
    EXPECT_NE(text.find("host: " + tree.by_id(0)), std::string::npos) << pane.dump();
    // The listening screen was cleared away.
    EXPECT_EQ(text.find("Choosing the"), std::string::npos) << pane.dump();
}

TEST(SetupWrite, SetsThePortsKeepsTheRestAndEnablesTheUnits) {
    test::SetupTree tree(test::two_adapters());
    tp::test::TempDir dir;
    const std::string settings = dir.file("touchpanel");
    // The file starts with old values for both ports, comments between them and two settings the
    // tool is not asked to change, so the comparison below covers replacing and keeping alike.
    write_file(settings, "# Serial port 1, the host.\nTOUCHPANEL_COM1=/dev/ttyUSB8\n"
                         "# Serial port 2.\nTOUCHPANEL_COM2=/dev/ttyUSB5\nTOUCHPANEL_STOP_WAIT=60\n"
                         "SITE_SETTING=kept\n");
    const std::string systemctl = dir.file("systemctl");
    // This script appends its arguments as one line per call, so the file "calls" shows how often
    // it was run and with what.
    write_file(systemctl,
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + shell_quote(dir.file("calls")) + "\n",
               tp::test::FileMode::executable);
    // One adapter is given by number and the other by kernel name; both must end up in the file
    // under their stable names.
    const SetupRun run = run_setup(with({"write", "--host", "2", "--aux", "ttyUSB1", "--console",
                                         "tty2", "--settings", settings, "--systemctl", systemctl},
                                        roots(tree)));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(settings), "# Serial port 1, the host.\nTOUCHPANEL_COM1=" + tree.by_id(0) +
                                       "\n# Serial port 2.\nTOUCHPANEL_COM2=" + tree.by_id(1) +
                                       "\nTOUCHPANEL_STOP_WAIT=60\nSITE_SETTING=kept\n");
    // A single call enables both units, and the console chosen, tty2, becomes the instance name of
    // the touchpanel unit.
    EXPECT_EQ(read_file(dir.file("calls")), "enable pointd.service touchpanel@tty2.service\n");
    EXPECT_NE(run.out.find("enabled pointd.service and touchpanel@tty2.service"), std::string::npos)
        << run.out;
}

TEST(SetupWrite, AQuestionLeftOpenOrAWrongAdapterChangesNothing) {
    test::SetupTree tree(test::two_adapters());
    tp::test::TempDir dir;
    const std::string settings = dir.file("touchpanel");
    write_file(settings, "TOUCHPANEL_COM1=/dev/ttyUSB8\n");
    // Status 2 goes with a command line that is incomplete or out of range, such as tty0, and 1
    // with one that is well formed but whose adapters do not fit: the console, the same one twice,
    // or one not in the tree.
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* said;
    } cases[] = {
        {{"--host", "2", "--aux", "3"}, 2, "--console ttyN"},
        {{"--aux", "3", "--console", "tty2"}, 2, "--host ADAPTER --aux ADAPTER"},
        {{"--host", "1", "--aux", "3", "--console", "tty2"}, 1, "is the machine's own console"},
        {{"--host", "2", "--aux", "2", "--console", "tty2"}, 1, "need two adapters"},
        {{"--host", "2", "--aux", "ttyUSB9", "--console", "tty2"}, 1, "is no adapter"},
        {{"--host", "2", "--aux", "3", "--console", "tty0"}, 2, "tty1 to tty63"},
    };
    // The settings file is written once, before the loop. Each case has to leave it untouched,
    // which also keeps the cases independent of each other.
    for (const auto& c : cases) {
        const SetupRun run = run_setup(
            with(with({"write", "--settings", settings, "--systemctl", "/bin/false"}, c.arguments),
                 roots(tree)));
        EXPECT_EQ(run.status, c.status) << c.said << "\n" << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << c.said << "\n" << run.err;
        EXPECT_EQ(read_file(settings), "TOUCHPANEL_COM1=/dev/ttyUSB8\n") << c.said;
    }
}

// The check runs touchpanel --check as the unit would: the settings file,
// the terminal's working directory, the console the pane is.
TEST(SetupCheck, RunsTheTerminalsDryRunWithTheUnitsSettings) {
    if (!tp::test::TmuxPane::available()) {
        GTEST_SKIP() << "tmux is missing";
    }
    test::SetupTree tree(test::two_adapters());
    tp::test::TempDir dir;
    // The FIFO lies in the directory passed as --directory below, where the dry run works.
    ASSERT_EQ(::mkfifo(dir.file("POINT").c_str(), 0600), 0);
    const std::string settings = dir.file("touchpanel");
    // TP_SOURCE_DIR is a string literal joined at compile time, so POP_SCREENS names the screens
    // directory of the source tree.
    write_file(settings, "TOUCHPANEL_COM1=" + tree.by_id(0) + "\nTOUCHPANEL_COM2=" + tree.by_id(1) +
                             "\nPOP_SCREENS=" TP_SOURCE_DIR "/screens\n");
    tp::test::TmuxPane pane({80, 25}, tp::test::AfterExit::pane_stays);
    pane.run(shell_quote(TP_SETUP_BINARY) + " check --settings " + shell_quote(settings) +
             " --directory " + shell_quote(dir.path()) + " --user= --touchpanel " +
             shell_quote(TP_TOUCHPANEL_BINARY) + "; echo \"exit $?\"; sleep 3");
    // Waits for the status line whatever its number, so that a failing check shows at once with
    // its output instead of running into the time limit.
    ASSERT_TRUE(pane.wait_for_text("exit ")) << pane.dump();
    EXPECT_TRUE(tp::test::contains(pane.screen(), "exit 0")) << pane.dump();
    // Only the first 40 characters of the name are compared: the text before it takes 38 columns,
    // and 38 + 40 = 78 still fits the pane's 80, where a whole name could wrap.
    EXPECT_TRUE(tp::test::contains(pane.screen(), "ok    host port       TOUCHPANEL_COM1=" +
                                                      tree.by_id(0).substr(0, 40)))
        << pane.dump();
    EXPECT_TRUE(tp::test::contains(pane.screen(), "everything holds")) << pane.dump();
}

TEST(SetupVerify, EachTouchGivesItsKeyAndDistanceAndAWrongKeyFails) {
    tp::test::TempDir dir;
    const std::string point = dir.file("POINT");
    ASSERT_EQ(::mkfifo(point.c_str(), 0600), 0);
    const SetupRun run = run_setup({"verify", "--point", point, "--touches", "3"}, [&] {
        // The open waits for the tool to open its end, so no pause is needed here. The writer
        // closes when the lambda returns, after all the reports are in the FIFO.
        const tp::UniqueFd writer(::open(point.c_str(), O_WRONLY | O_CLOEXEC));
        // Key 1 well inside, a release, key 0 asked but C touched, then 0.
        const std::string reports = "  007 007\r\n0\r\n  030 021\r\n  061 007\r\n";
        // These reports start with blanks where others in this file start with T. No release
        // stands between the second and the third, and yet they count as two touches.
        EXPECT_EQ(::write(writer.get(), reports.data(), reports.size()),
                  static_cast<ssize_t>(reports.size()));
    });
    // One wrong touch is enough for status 1, and here most of the keys were not reached either.
    EXPECT_EQ(run.status, 1) << run.err;
    // The distance is measured from the centre of the key asked for, not of the key hit. Key 0 has
    // its centre at column 61, row 7, so a touch at column 30, row 21 is 31 columns and 14 rows
    // off: the root of 961 + 196 is 34.0. After the failure the same key is asked for again.
    EXPECT_EQ(run.out, "key 1: column 7, row 7 gives 1, 0.5 cells from its centre: pass\n"
                       "key 0: column 30, row 21 gives C, 34.0 cells from its centre: FAIL\n"
                       "key 0: column 61, row 7 gives 0, 0.0 cells from its centre: pass\n"
                       "2 of 3 touches gave the key asked for; not every key was reached\n");
}

// On the console the keypad's zones are drawn, each touch marked, its key
// and distance said, the next key asked for; Q ends with the tally.
TEST(SetupVerify, OnTheConsoleTouchesAreMarkedOnTheZonesAndQEnds) {
    if (!tp::test::TmuxPane::available()) {
        GTEST_SKIP() << "tmux is missing";
    }
    tp::test::TempDir dir;
    const std::string point = dir.file("POINT");
    ASSERT_EQ(::mkfifo(point.c_str(), 0600), 0);
    tp::test::TmuxPane pane({80, 25}, tp::test::AfterExit::pane_stays);
    pane.run(shell_quote(TP_SETUP_BINARY) + " verify --point " + shell_quote(point) +
             "; echo \"exit $?\"; sleep 3");
    ASSERT_TRUE(pane.wait_for_text("Touch the key 1.")) << pane.dump();
    // The writer stays open until the test ends; closing it after the touch would give the tool an
    // end of file on the FIFO while it is still waiting for touches.
    const tp::UniqueFd writer(::open(point.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    const std::string touch = "T 007 007\r\n0\r\n";
    ASSERT_EQ(::write(writer.get(), touch.data(), touch.size()),
              static_cast<ssize_t>(touch.size()));
    // All conditions must hold in one reading of the screen, since it may be caught half drawn.
    // Rows and columns count from 0 here and from 1 in a report, so the touch at 007 007 is
    // rows[6][6]; the size is tested first because a row may be shorter than that.
    ASSERT_TRUE(pane.wait_for([](const tp::test::Screen& rows) {
        return rows.size() == 25 && rows[1].starts_with("Touch the key 0.") &&
               rows[17] == "key 1: column 7, row 7 gives 1, 0.5 cells from its centre: pass" &&
               rows[6].size() > 6 && rows[6][6] == '*';
    })) << pane.dump();
    // The zones as the terminal reads touches, each key at its centre.
    const tp::test::Screen rows = pane.screen();
    // These are columns 3 to 10, whose middle is 6.5. The key's label sits in column 6 and the
    // touch's mark in column 7, which is why the distance is given as 0.5.
    EXPECT_EQ(rows[6].substr(2, 8), "...1*...") << pane.dump();
    // Columns 29 to 42 of row 21, the zone of C, with its label in column 35. The touch at column
    // 30 in the test before falls into this zone too.
    EXPECT_EQ(rows[20].substr(28, 14), "......C.......") << pane.dump();
    EXPECT_EQ(rows[24], "1 of 1 touches gave the key asked for") << pane.dump();
    pane.type("q");
    // The one touch passed, but the status is still 1: success needs every key reached, not just
    // every touch right.
    ASSERT_TRUE(pane.wait_for_text("exit 1")) << pane.dump();
    EXPECT_TRUE(tp::test::contains(pane.screen(), "1 of 1 touches gave the key asked for; not "
                                                  "every key was reached"))
        << pane.dump();
}

// Without --point the step runs a pointd of its own on a private FIFO: the
// real pointd on a scripted panel (0..799 by 0..499, a reading x in column
// x/10 + 1, y in row y/20 + 1) touched on each key's centre in turn.
TEST(SetupVerify, WithItsOwnPointdEveryKeyTouchedPasses) {
    tp::test::TempDir dir;
    std::string script = "name Scripted panel\nabs ABS_X 0 799\nabs ABS_Y 0 499\nkey BTN_TOUCH\n"
                         "wait 200\n";
    // Column and row of each key's centre, in the order the step asks for the keys. Another order
    // would make right touches count as wrong.
    const std::pair<int, int> cells[] = {{7, 7},  {61, 7},  {7, 13}, {61, 13},
                                         {7, 21}, {36, 21}, {61, 21}};
    // Each reading is put in the middle of its cell. Column 7 gives x = 6 * 10 + 5 = 65, and 65 /
    // 10 + 1 is 7 again; row 7 gives y = 6 * 20 + 10 = 130, and 130 / 20 + 1 is 7. Each touch is
    // followed by a release, so the next one counts as new.
    for (const auto& [column, row] : cells) {
        script += "EV_KEY BTN_TOUCH 1\nEV_ABS ABS_X " + std::to_string((column - 1) * 10 + 5) +
                  "\nEV_ABS ABS_Y " + std::to_string((row - 1) * 20 + 10) +
                  "\nEV_SYN SYN_REPORT\nwait 100\nEV_KEY BTN_TOUCH 0\nEV_SYN SYN_REPORT\n"
                  "wait 100\n";
    }
    // The long wait at the end keeps the script going after the last touch, while the step
    // finishes its tally.
    write_file(dir.file("panel.ev"), script + "wait 10000\n");
    // pointd as the step runs it, its device the scripted panel.
    write_file(dir.file("pointd"),
               "#!/bin/sh\nexec " + shell_quote(TP_POINTD_BINARY) + " --events " +
                   shell_quote(dir.file("panel.ev")) + " \"$@\"\n",
               tp::test::FileMode::executable);
    // Nothing creates none.cal, so the step has to manage without a calibration; the panel's range
    // alone maps readings to cells.
    const SetupRun run = run_setup(
        {"verify", "--pointd", dir.file("pointd"), "--calibration", dir.file("none.cal")});
    EXPECT_EQ(run.status, 0) << run.err;
    // The zone of C is an even number of columns wide, so its centre lies between columns 35 and
    // 36 and the nearest touch is still 0.5 cells off.
    EXPECT_NE(run.out.find("key C: column 36, row 21 gives C, 0.5 cells from its centre: pass\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("7 of 7 touches gave the key asked for; every key was reached\n"))
        << run.out;
}

// The calibration runs pointd on the file given, whose place pointd checks
// before the first mark: a directory that does not exist is said at once.
TEST(SetupCalibrate, ACalibrationFileThatCannotBeWrittenIsSaidAtOnce) {
    tp::test::TempDir dir;
    // Neither etc nor etc/touchpanel is made in the fresh directory.
    const std::string file = dir.file("etc/touchpanel/pointd.cal");
    // The device event0 does not exist either. That the message is about the calibration file
    // shows that its place is checked before the device matters.
    const SetupRun run = run_setup({"calibrate", "--pointd", TP_POINTD_BINARY, "--calibration",
                                    file, "--device", dir.file("event0")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("pointd: " + file + " cannot be written: No such file or directory"),
              std::string::npos)
        << run.err;
    // ESC [7m switches to reverse video; the test takes its absence from the output as proof that
    // no mark was drawn.
    EXPECT_EQ(run.out.find("\x1b[7m"), std::string::npos) << "no mark is shown";
}

// Every step in turn on the console, as an integrator meets them: the
// adapters listed, the host's and the auxiliary's chosen while listening,
// the panel calibrated and verified by pointd on a scripted panel (0..799 by
// 0..499, touched on each mark and then on each key), the settings written,
// the units enabled and the whole set-up checked.
TEST(Setup, EveryStepInTurnTakesAKioskIntoService) {
    if (!tp::test::TmuxPane::available()) {
        GTEST_SKIP() << "tmux is missing";
    }
    test::SetupTree tree(test::two_adapters());
    tp::test::TempDir dir;
    // Builds a panel script that touches the given cells in turn, each in its middle and each
    // followed by a release. The cell (77, 23) becomes x = 765 and y = 450, inside the panel's 799
    // by 499.
    const auto touches_at = [](const std::vector<std::pair<int, int>>& cells) {
        std::string script = "name Scripted panel\nabs ABS_X 0 799\nabs ABS_Y 0 499\n"
                             "key BTN_TOUCH\nwait 300\n";
        for (const auto& [column, row] : cells) {
            script += "EV_KEY BTN_TOUCH 1\nEV_ABS ABS_X " + std::to_string((column - 1) * 10 + 5) +
                      "\nEV_ABS ABS_Y " + std::to_string((row - 1) * 20 + 10) +
                      "\nEV_SYN SYN_REPORT\nwait 150\nEV_KEY BTN_TOUCH 0\nEV_SYN SYN_REPORT\n"
                      "wait 150\n";
        }
        return script + "wait 20000\n";
    };
    // The four calibration marks, clockwise from the top left. The order matters, as the script
    // plays blindly and does not wait to see which mark is shown.
    write_file(dir.file("marks.ev"), touches_at({{4, 3}, {77, 3}, {77, 23}, {4, 23}}));
    write_file(dir.file("keys.ev"),
               touches_at({{7, 7}, {61, 7}, {7, 13}, {61, 13}, {7, 21}, {36, 21}, {61, 21}}));
    // One pointd serves two steps: the wrapper looks at its first argument and plays the marks for
    // --calibrate and the keys otherwise. $s stands outside the quoted path so that the shell
    // expands it, and "$@" hands on the tool's own arguments.
    write_file(dir.file("pointd"),
               "#!/bin/sh\nif [ \"$1\" = --calibrate ]; then s=marks.ev; else s=keys.ev; fi\n"
               "exec " +
                   shell_quote(TP_POINTD_BINARY) + " --events " + shell_quote(dir.path()) +
                   "/$s \"$@\"\n",
               tp::test::FileMode::executable);
    write_file(dir.file("systemctl"),
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + shell_quote(dir.file("calls")) + "\n",
               tp::test::FileMode::executable);
    const std::string settings = dir.file("touchpanel");
    write_file(settings, "# The host.\nTOUCHPANEL_COM1=/dev/ttyUSB8\nTOUCHPANEL_COM2=/dev/ttyUSB5\n"
                         "POP_SCREENS=" TP_SOURCE_DIR "/screens\n");
    // The working directory for the final check, kept apart from the test's other files and given
    // its POINT beforehand.
    const std::string run_dir = dir.make_dir("run");
    ASSERT_EQ(::mkfifo((run_dir + "/POINT").c_str(), 0600), 0);
    std::string command = shell_quote(TP_SETUP_BINARY);
    // The command consists of options only. With no step named the tool goes through all of them,
    // and neither --host nor --aux is given: the adapters must come from the choices made while
    // listening.
    for (const std::string& word :
         with(roots(tree),
              {"--pointd", dir.file("pointd"), "--calibration", dir.file("pointd.cal"), "--console",
               "tty2", "--settings", settings, "--systemctl", dir.file("systemctl"), "--directory",
               run_dir, "--touchpanel", TP_TOUCHPANEL_BINARY, "--user="})) {
        command.push_back(' ');
        command.append(shell_quote(word));
    }
    tp::test::TmuxPane pane({80, 25}, tp::test::AfterExit::pane_stays);
    pane.run(command + "; echo \"exit $?\"; sleep 3");
    // From here each input waits for the screen that asks for it, since a key typed early could
    // land in another step.
    ASSERT_TRUE(pane.wait_for_text("Choosing the HOST's adapter")) << pane.dump();
    tree.pty(0).write("SCR0\r");
    ASSERT_TRUE(pane.wait_for_text("2  ttyUSB0  5 bytes: SCR0\\r")) << pane.dump();
    pane.type("2");
    ASSERT_TRUE(pane.wait_for_text("Choosing the AUXILIARY device's adapter")) << pane.dump();
    pane.type("3");
    // Enter ends the choosing, as the touch on the Done button does in the listening test.
    pane.send_keys({"Enter"});
    // The calibration's marks are touched by the script, then each key.
    ASSERT_TRUE(pane.wait_for_text("Every key was asked for.", 20s)) << pane.dump();
    EXPECT_TRUE(tp::test::contains(pane.screen(), "7 of 7 touches gave the key asked for"))
        << pane.dump();
    // The verify screen stays up with its tally, so a key is typed to go on to the writing and the
    // check.
    pane.type("x");
    ASSERT_TRUE(pane.wait_for_text("exit ", 20s)) << pane.dump();
    EXPECT_TRUE(tp::test::contains(pane.screen(), "exit 0")) << pane.dump();
    EXPECT_TRUE(tp::test::contains(pane.screen(), "everything holds")) << pane.dump();
    // The file did not exist before, so its presence shows that the calibration was carried
    // through and saved.
    EXPECT_TRUE(tp::test::file_exists(dir.file("pointd.cal")));
    // The stable names of the adapters chosen by key have replaced the old ports, while the
    // comment and POP_SCREENS are as they were.
    EXPECT_EQ(read_file(settings), "# The host.\nTOUCHPANEL_COM1=" + tree.by_id(0) +
                                       "\nTOUCHPANEL_COM2=" + tree.by_id(1) +
                                       "\nPOP_SCREENS=" TP_SOURCE_DIR "/screens\n");
    // Exactly one line: the units were enabled in one call, and no other call to systemctl was
    // made in the whole run.
    EXPECT_EQ(read_file(dir.file("calls")), "enable pointd.service touchpanel@tty2.service\n");
}

TEST(Setup, ABadCommandLineIsRefusedWithTheReason) {
    // An unknown word, an option without its value, and a value just below the allowed range of 1
    // to 3600.
    const struct {
        std::vector<std::string> arguments;
        const char* said;
    } cases[] = {
        {{"frobnicate"}, "\"frobnicate\" is no step or option"},
        {{"listen", "--seconds"}, "--seconds needs a value"},
        {{"listen", "--seconds", "0"}, "--seconds takes a whole number from 1 to 3600"},
    };
    for (const auto& c : cases) {
        const SetupRun run = run_setup(c.arguments);
        // The status is 2, as for the incomplete write commands above, and the reason is looked
        // for on the error stream.
        EXPECT_EQ(run.status, 2) << c.said;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

} // namespace
} // namespace setup
