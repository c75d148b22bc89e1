// Diagnostics on standard error, from the real program: each fault as its
// report line and what it means in Linux terms, the start-up line, the wait
// for POINT's writer, a small console, each stop; the sd-daemon priority
// prefixes when JOURNAL_STREAM names standard error; and nothing at all when
// standard error is the console.

#include "tests/e2e/e2e_support.hpp"
#include "tp/unique_fd.hpp"
#include "tp_test/child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <sstream>
#include <thread>

namespace tp::e2e {
namespace {

// The child takes this number as its group id too, and drops its supplementary groups, so neither
// the file's owner nor its group can grant it access.
constexpr uid_t nobody = 65534;

// The terminal run outside the pane: standard input from /dev/null (so a
// stop does not wait for a key), standard output to `screen_fd` or
// /dev/null, standard error appended to the file "err" of the rig's
// directory; with JOURNAL_STREAM naming that file when `journal` is set.
class DirectRun {
  public:
    // The child is forked and left running: on return the program may not have started yet, so
    // tests wait on its ports or its error file. Values in `extra` are applied last and win over
    // the rig's environment and over JOURNAL_STREAM.
    DirectRun(const Rig& rig, const std::map<std::string, std::string>& extra, bool journal = true,
              std::optional<uid_t> as_user = std::nullopt, int screen_fd = -1)
        : m_err_path(rig.dir.path() + "/err") {
        // Opened before the fork, so a child that becomes another user needs no right to create
        // the file. O_CLOEXEC closes this descriptor at the exec; the copy made by dup2 stays open
        // as descriptor 2.
        const int err = ::open(m_err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        struct stat info {};
        ::fstat(err, &info);
        auto env = rig.environment();
        if (journal) {
            // systemd's form, device and inode in decimal with a colon between. A program compares
            // the pair with an fstat of its own standard error to learn whether it writes to the
            // journal.
            env["JOURNAL_STREAM"] = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
        }
        for (const auto& [name, value] : extra) {
            // An empty value unsets the variable instead of setting it to "": {"TOUCHPANEL_COM2",
            // ""} gives a run in which that variable does not exist.
            if (value.empty()) {
                env.erase(name);
            } else {
                env[name] = value;
            }
        }
        std::vector<std::string> entries;
        for (const auto& [name, value] : env) {
            entries.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        // The pointers go into the strings' own buffers, so `entries` must be complete first: a
        // later push_back could move the strings and leave pointers to freed memory. It must also
        // live until the execve.
        for (std::string& entry : entries) {
            envp.push_back(entry.data());
        }
        // execve finds the end of the list by this null pointer.
        envp.push_back(nullptr);
        const std::string program = program_dir() + "/touchpanel";
        m_pid = ::fork();
        if (m_pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(screen_fd >= 0 ? screen_fd : null, 1);
            ::dup2(err, 2);
            // Exit statuses 126 (setting up failed) and 127 (the program could not be executed)
            // reach the test through wait(), so a broken set-up shows as "exit 126" and not as a
            // fault of the terminal.
            if (::chdir(rig.dir.path().c_str()) != 0) {
                ::_exit(126);
            }
            // The order matters: changing groups needs the privileges that setuid gives up, so the
            // user comes last. The change of directory is already done by then, with the test's
            // own rights.
            if (as_user && (::setgroups(0, nullptr) != 0 || ::setgid(*as_user) != 0 ||
                            ::setuid(*as_user) != 0)) {
                ::_exit(126);
            }
            // The argument list holds just the program's name, so the run has no arguments to warn
            // about. The cast is there because execve takes non-const pointers; it does not write
            // through them.
            char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        ::close(err);
    }
    // A copy would hold the same process id, and both destructors would kill and reap it.
    DirectRun(const DirectRun&) = delete;
    DirectRun& operator=(const DirectRun&) = delete;
    // Without a status the child has not been reaped, so its process id cannot have passed to
    // another process and the kill reaches the right one. After SIGKILL the blocking waitpid ends
    // soon and leaves no zombie.
    ~DirectRun() {
        if (!m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Reads the file afresh at each call, so it can be used while the program is still writing; a
    // test that checks for a missing line must wait for the end first.
    std::string err() const { return read_file_or_empty(m_err_path); }
    // Looks before it checks the time, so text that is already there counts even with a wait of
    // zero. The search covers the whole file, not just what was added since the call.
    bool wait_for_err(std::string_view text, std::chrono::milliseconds within = deadline) const {
        const auto end = Clock::now() + within;
        while (err().find(text) == std::string::npos) {
            if (Clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // For use before wait() has returned a final status: once the child is reaped, its process id
    // may belong to another process.
    void signal(int number) const { ::kill(m_pid, number); }
    // "exit 0", "signal 9", or "running" at the deadline.
    std::string wait(std::chrono::milliseconds within = deadline) {
        const auto end = Clock::now() + within;
        // The first result is kept, because a child can be reaped once: later calls return the
        // same text without another waitpid. "running" is not kept, so a later call may still get
        // the end, and the destructor still kills the child.
        while (!m_status) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs, and the loop goes on to the
            // deadline check.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status));
                break;
            }
            if (Clock::now() >= end) {
                return "running";
            }
            std::this_thread::sleep_for(10ms);
        }
        return *m_status;
    }

  private:
    std::string m_err_path;
    pid_t m_pid = -1;
    std::optional<std::string> m_status;
};

// Replaces the names in the map's order. The search resumes behind the inserted value, so a value
// containing its own name cannot loop: with {dir} as "/tmp/r", "{dir}/ttyUSB0" is replaced at 0
// and searched on from 6.
std::string replaced(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        for (auto at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size())) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// What the test does to the rig before the run; faults made by a variable alone use `none`.
enum class Setup { none, no_point, lock_auxiliary, exclusive_host, host_for_dialout };

struct FaultCase {
    const char* name;
    Setup setup;
    const char* variable; // set to `value`, unless empty
    const char* value;
    // Matched as a part of the output: an entry ending in a newline pins the end of the line, the
    // others leave open what follows. Empty for the interpreter case, whose line the test builds
    // itself.
    const char* line; // {dir}, {host}, {aux}, {pid} stand for the rig's
    // Needed where root would not meet the fault: root passes file permissions, and a privileged
    // process can open a terminal that is held exclusively.
    bool as_nobody = false;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// The cause, the variable, the line that must appear (with its priority).
const FaultCase fault_cases[] = {
    {"HostIsADirectory", Setup::none, "TOUCHPANEL_COM1", "{dir}",
     "<3>touchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1={dir} is not a terminal "
     "device"},
    {"HostIsDevNull", Setup::none, "TOUCHPANEL_COM1", "/dev/null",
     "<3>touchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1=/dev/null is not a terminal "
     "device\n"},
    {"HostAdapterMissing", Setup::none, "TOUCHPANEL_COM1", "{dir}/ttyUSB0",
     "<3>touchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1={dir}/ttyUSB0 does not exist"},
    {"AuxiliaryLockedByAnotherProgram", Setup::lock_auxiliary, "", "",
     "<3>touchpanel: ERROR 68 AT LINE 21: auxiliary port TOUCHPANEL_COM2={aux} is in use by "
     "another "
     "program (pid {pid}, "},
    {"HostHeldExclusively", Setup::exclusive_host, "", "",
     "<3>touchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1={host} is in use by another "
     "program",
     true},
    {"HostWithoutPermission", Setup::host_for_dialout, "", "",
     "<3>touchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1={host} cannot be opened: "
     "permission "
     "denied: the user needs the group dialout\n",
     true},
    {"NoPoint", Setup::no_point, "", "",
     "<3>touchpanel: ERROR 53 AT LINE 20: POINT {dir}/POINT does not exist"},
    {"InterpreterMissing", Setup::none, "COMSPEC", "{dir}/no-shell", ""},
};

class Diagnostics : public ::testing::TestWithParam<FaultCase> {};

// Sets up one fault, lets the run end by itself and reads its whole error output. Besides the
// fault's own line it expects the stop line that follows from it, and a priority and printable
// bytes on the lines written. A fault still ends with exit status 0.
TEST_P(Diagnostics, FaultIsItsReportLineAndWhatItMeans) {
    const FaultCase& c = GetParam();
    Rig rig;
    // {pid} is this test's own process, since it is the one that takes the lock in the locked
    // port's case.
    const std::map<std::string, std::string> names{{"{dir}", rig.dir.path()},
                                                   {"{host}", rig.host.slave_path()},
                                                   {"{aux}", rig.auxiliary.slave_path()},
                                                   {"{pid}", std::to_string(::getpid())}};
    // Changing the user needs root, so the test skips before it has changed anything in the rig.
    if (c.as_nobody && ::geteuid() != 0) {
        GTEST_SKIP() << "needs to run a program as another user";
    }
    std::map<std::string, std::string> env;
    if (*c.variable != '\0') {
        env[c.variable] = replaced(c.value, names);
    }
    // Holds the port until the run has ended; closing it earlier would release the lock and the
    // fault would be gone. O_CLOEXEC keeps the terminal from inheriting it, and O_NOCTTY keeps the
    // port from becoming the test's controlling terminal.
    int holder = -1;
    switch (c.setup) {
    case Setup::none:
        break;
    case Setup::no_point:
        ::unlink(rig.point_path.c_str());
        break;
    case Setup::lock_auxiliary:
        holder = ::open(rig.auxiliary.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // The lock belongs to this open of the port, so the terminal's own open conflicts with it.
        // LOCK_NB makes the test fail at once instead of hanging if the lock is taken.
        ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
        break;
    case Setup::exclusive_host:
        holder = ::open(rig.host.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // From here on an unprivileged open fails with EBUSY. The mode is then opened to everyone,
        // so that permissions cannot be the reason for the refusal.
        ASSERT_EQ(::ioctl(holder, TIOCEXCL), 0);
        ::chmod(rig.host.slave_path().c_str(), 0666);
        break;
    case Setup::host_for_dialout: {
        const group* dialout = ::getgrnam("dialout");
        if (dialout == nullptr) {
            GTEST_SKIP() << "no group dialout";
        }
        // Owner root, group dialout, mode 0660: the other user is neither and falls under the last
        // digit, 0, so the open is denied and the report can name the group that would help.
        ASSERT_EQ(::chown(rig.host.slave_path().c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(rig.host.slave_path().c_str(), 0660), 0);
        break;
    }
    }
    if (c.as_nobody) {
        // The other user reaches the directory, a POINT that needs no writer
        // and the auxiliary port.
        ::chmod(rig.dir.path().c_str(), 0755);
        ::unlink(rig.point_path.c_str());
        write_file(rig.point_path, "");
        ::chmod(rig.point_path.c_str(), 0644);
        ::chmod(rig.auxiliary.slave_path().c_str(), 0666);
    }
    // A FIFO's reader waits until a writer opens it, so without this the run would stop short of
    // the ports. The two exceptions have no FIFO: POINT is missing, or is a plain file.
    if (c.setup != Setup::no_point && !c.as_nobody) {
        rig.open_point_writer();
    }
    DirectRun run(rig, env, true, c.as_nobody ? std::optional<uid_t>(nobody) : std::nullopt);
    if (std::string_view(c.variable) == "COMSPEC") {
        // A screen command meets the missing interpreter.
        ASSERT_TRUE(rig.wait_ports_open());
        // The interpreter is first needed for a screen, so this fault has to be provoked after
        // start-up: "SCR4" makes the terminal run "POP SCR4".
        rig.host.write("SCR4\r");
    }
    EXPECT_EQ(run.wait(), "exit 0");
    if (holder >= 0) {
        ::close(holder);
    }
    const std::string err = run.err();
    // This case's line quotes the command that the test sent above, so it is put together here and
    // not in the table.
    const std::string line = std::string_view(c.variable) == "COMSPEC"
                                 ? "<3>touchpanel: ERROR 5 AT LINE 402: the interpreter " +
                                       rig.dir.path() +
                                       "/no-shell could not be started for \"POP SCR4\""
                                 : replaced(c.line, names);
    EXPECT_NE(err.find(line), std::string::npos) << "wanted: " << line << "\ngot:\n" << err;
    EXPECT_NE(err.find("<3>touchpanel: stopped: No RESUME in line 800 of module touchpanel\n"),
              std::string::npos)
        << err;
    // Every line is printable and filed under a priority.
    std::istringstream lines(err);
    for (std::string each; std::getline(lines, each);) {
        // The priorities are those of syslog: 3 is an error, 4 a warning, 6 information.
        EXPECT_TRUE(each.starts_with("<3>touchpanel: ") || each.starts_with("<4>touchpanel: ") ||
                    each.starts_with("<6>touchpanel: "))
            << each;
        for (const char byte : each) {
            // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they are
            // below 0x20, as positive ones above 0x7e.
            EXPECT_TRUE(byte >= 0x20 && byte <= 0x7e) << each;
        }
    }
}

// The full suite name is "Diagnostics/Diagnostics", prefix first, which keeps these tests apart
// from the plain TEST(Diagnostics, ...) ones.
INSTANTIATE_TEST_SUITE_P(Diagnostics, Diagnostics, ::testing::ValuesIn(fault_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Diagnostics, StartUpLineNamesThePortsPointAndInterpreter) {
    Rig rig;
    ::unlink(rig.point_path.c_str());
    // The unset variable shows the default port in the line, the set one its name and value. With
    // POINT removed the run stops by itself, so the output can be read complete.
    DirectRun run(rig, {{"TOUCHPANEL_COM2", ""}, {"COMSPEC", "/bin/sh"}});
    EXPECT_EQ(run.wait(), "exit 0");
    const std::string err = run.err();
    // Checks that the start-up line comes first; what stands between the name and " starting:" is
    // left open.
    EXPECT_TRUE(err.starts_with("<6>touchpanel: touchpanel ")) << err;
    EXPECT_NE(err.find(" starting: host port TOUCHPANEL_COM1=" + rig.host.slave_path() +
                       ", auxiliary port /dev/ttyS1 (TOUCHPANEL_COM2 unset), POINT " +
                       rig.dir.path() + "/POINT, interpreter COMSPEC=/bin/sh\n"),
              std::string::npos)
        << err;
}

TEST(Diagnostics, WithoutTheJournalLinesHaveNoPriorityAndControlBytesAreEscaped) {
    Rig rig;
    rig.open_point_writer();
    DirectRun run(rig, {{"TOUCHPANEL_COM1", "/dev/null\x1b[2J"}}, false);
    EXPECT_EQ(run.wait(), "exit 0");
    const std::string err = run.err();
    // The expected text has a backslash, "x1b" and then "[2J" in place of the escape byte. The
    // newline in front pins "touchpanel:" to the start of a line, so a priority prefix would fail
    // the match.
    EXPECT_NE(
        err.find(
            "\ntouchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1=/dev/null\\x1b[2J does "
            "not exist"),
        std::string::npos)
        << err;
    EXPECT_EQ(err.find('<'), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

TEST(Diagnostics, AJournalStreamOfAnotherFileGivesNoPriorities) {
    Rig rig;
    ::unlink(rig.point_path.c_str());
    // Standard error went elsewhere than the journal systemd gave the unit.
    DirectRun run(rig, {{"JOURNAL_STREAM", "1:2"}}, false);
    EXPECT_EQ(run.wait(), "exit 0");
    const std::string err = run.err();
    // Device 1, inode 2 is not the file "err", so a JOURNAL_STREAM that is merely set must not
    // bring out the prefixes.
    EXPECT_TRUE(err.starts_with("touchpanel: touchpanel ")) << err;
    EXPECT_EQ(err.find('<'), std::string::npos) << err;
}

TEST(Diagnostics, APortThatIsTheConsoleIsNamedSo) {
    Rig rig;
    rig.open_point_writer();
    // The same terminal serves as standard output and as the host port, which is the clash to be
    // reported.
    const int screen = ::open(rig.host.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    DirectRun run(rig, {}, true, std::nullopt, screen);
    EXPECT_EQ(run.wait(), "exit 0");
    ::close(screen);
    EXPECT_NE(run.err().find("<3>touchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1=" +
                             rig.host.slave_path() + " is the console's own terminal"),
              std::string::npos)
        << run.err();
}

TEST(Diagnostics, AWaitForPointsWriterIsAnnounced) {
    Rig rig;
    // Started without a writer on purpose: the open of the FIFO waits, and the line has to appear
    // during that wait, not after it.
    DirectRun run(rig, {});
    EXPECT_TRUE(
        run.wait_for_err("<6>touchpanel: waiting for a writer of " + rig.dir.path() + "/POINT\n"))
        << run.err();
    // The writer lets the open of POINT finish; the ports opening afterwards shows that the
    // announced wait really ended.
    rig.open_point_writer();
    ASSERT_TRUE(rig.wait_ports_open());
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), "exit 0");
}

TEST(Diagnostics, AnUnpluggedAdapterIsNamedAtTheReadThatMeetsIt) {
    Rig rig;
    rig.open_point_writer();
    DirectRun run(rig, {});
    ASSERT_TRUE(rig.wait_ports_open());
    // Closing the master hangs up the terminal's side, as pulling out an adapter does. The ports
    // must be open by now, or the fault would be met at the open and reported with another line
    // number.
    rig.host.close_master();
    EXPECT_EQ(run.wait(), "exit 0");
    EXPECT_NE(run.err().find("<3>touchpanel: ERROR 57 AT LINE 101: host port TOUCHPANEL_COM1=" +
                             rig.host.slave_path() + " hung up or failed"),
              std::string::npos)
        << run.err();
}

struct StopCase {
    const char* name;
    int signal_number;
    // Starts and ends with a newline, so the whole line is compared, prefix included; the first
    // newline also needs an earlier line in the output.
    const char* line;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class Stops : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stops, EachStopIsALine) {
    const StopCase& c = GetParam();
    Rig rig;
    rig.open_point_writer();
    DirectRun run(rig, {});
    ASSERT_TRUE(rig.wait_ports_open());
    // Sent straight to the process: its standard input is /dev/null, so no key could reach it
    // there.
    run.signal(c.signal_number);
    EXPECT_EQ(run.wait(), "exit 0");
    EXPECT_NE(run.err().find(c.line), std::string::npos) << run.err();
}

INSTANTIATE_TEST_SUITE_P(
    Diagnostics, Stops,
    ::testing::Values(
        StopCase{"BreakKey", SIGINT, "\n<4>touchpanel: stopped by the break key (Ctrl+C)\n"},
        StopCase{"Terminate", SIGTERM,
                 "\n<6>touchpanel: stopped by a terminate request (SIGTERM or SIGHUP)\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Diagnostics, AConsoleSmallerThan80x25IsAWarningAndTheTerminalRuns) {
    Rig rig;
    Pty screen(PtyMode::cooked);
    const int slave = ::open(screen.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    // Set before the run starts, so the terminal cannot see another size. The width of 80 is
    // enough; the height is one row short.
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    rig.open_point_writer();
    DirectRun run(rig, {}, true, std::nullopt, slave);
    EXPECT_TRUE(run.wait_for_err(
        "<4>touchpanel: the console is 80x24, smaller than the 80x25 the terminal draws"))
        << run.err();
    ASSERT_TRUE(rig.wait_ports_open());
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), "exit 0");
    ::close(slave);
}

TEST(Diagnostics, NothingIsWrittenWhenStandardErrorIsTheConsole) {
    Rig rig;
    // Standard error is the pane, as standard input and output are. The wait
    // for POINT's writer comes after the screen is cleared: a line of it
    // would stay on the screen.
    rig.launch({{"TOUCHPANEL_COM1", "/dev/null"}});
    ASSERT_TRUE(rig.wait_for_writer_wait());
    // That nothing is written can be checked only after giving it time to appear: the terminal
    // stays in its wait for a writer for another 1.5 seconds.
    std::this_thread::sleep_for(1500ms);
    rig.open_point_writer();
    // /dev/null as the host port stops the run with a fault. Here standard input is the console,
    // so the terminal waits for a key and the screen can be read at rest.
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    const Screen rows = rig.pane.screen();
    EXPECT_EQ(rows[0], "ERROR 68 AT LINE 22") << rig.pane.dump();
    EXPECT_EQ(find_row(rows, "touchpanel:"), -1) << rig.pane.dump();
    // From row 6 down the screen must be empty, which also catches stray text without the
    // program's name.
    for (std::size_t r = 5; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r], "") << "row " << r + 1 << "\n" << rig.pane.dump();
    }
    ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
}

TEST(Diagnostics, NothingIsWrittenWhenStandardErrorIsTheScreensFile) {
    Rig rig;
    ::unlink(rig.point_path.c_str());
    rig.launch({}, ">out 2>&1");
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    const std::string out = rig.file("out");
    // Shows that the screen's output did reach the file; without it the next check would also pass
    // on an empty file.
    EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
    EXPECT_EQ(out.find("touchpanel:"), std::string::npos) << out;
}

// A program that already has a port open (a getty, a modem manager probing
// the adapter, a forgotten cat) shares the line with the terminal: named at
// start-up, the terminal runs all the same. A port nobody else holds gets no
// such line.
TEST(Diagnostics, AnotherProgramWithThePortOpenIsNamedAtStartUp) {
    Rig rig;
    rig.open_point_writer();
    UniqueFd held(::open(rig.host.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    // The port becomes the standard input of `sleep`, which keeps it open without reading from it,
    // so it takes no bytes from the terminal.
    test::Child holder(test::ChildSetup{.argv = {"sleep", "30"}, .stdin_fd = held.get()});
    // Closes the test's own descriptor, leaving `sleep` as the other holder, so that the expected
    // line can name its process id.
    held.reset();
    DirectRun run(rig, {});
    const std::string line = "<4>touchpanel: host port TOUCHPANEL_COM1=" + rig.host.slave_path() +
                             " is open in another program too (pid " +
                             std::to_string(holder.pid()) + ", sleep): it shares the line";
    EXPECT_TRUE(run.wait_for_err(line)) << "wanted: " << line << "\ngot:\n" << run.err();
    ASSERT_TRUE(rig.wait_ports_open());
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), "exit 0");
    // Checked after the end, when the output is complete: the auxiliary port is held by no other
    // program and must not be named.
    EXPECT_EQ(run.err().find("auxiliary port TOUCHPANEL_COM2=" + rig.auxiliary.slave_path() +
                             " is open in another program"),
              std::string::npos)
        << run.err();
}

#ifdef TP_ADAPTER_PRELOAD
// An adapter whose driver quietly holds another speed (adapter_preload.cpp):
// read back, it is a port that cannot be used, at the open or when the port
// is programmed again after a screen, and its settings are put back.
struct UntakenCase {
    const char* name;
    const char* takes; // programmings at 9600 that take before the adapter changes it
    const char* line;
};

void PrintTo(const UntakenCase& c, std::ostream* out) {
    *out << c.name;
}

class UntakenSettings : public ::testing::TestWithParam<UntakenCase> {};

TEST_P(UntakenSettings, AreThePortsFaultWithWhatDiffers) {
    const UntakenCase& c = GetParam();
    Rig rig;
    rig.open_point_writer();
    // Taken before the run, as the state to which the port has to return after the fault.
    const std::string found = rig.host.settings();
    DirectRun run(rig, {{"LD_PRELOAD", TP_ADAPTER_PRELOAD},
                        {"TP_ADAPTER_DEVICE", rig.host.slave_path()},
                        {"TP_ADAPTER_TAKES", c.takes}});
    // With "0" the first programming already fails and the ports do not both open, so there is
    // nothing to wait for. With "1" the open succeeds, and the screen makes the terminal program
    // the port a second time, which meets the fault.
    if (std::string_view(c.takes) != "0") {
        ASSERT_TRUE(rig.wait_ports_open());
        rig.host.write("SCR4\r");
    }
    EXPECT_EQ(run.wait(), "exit 0");
    const std::string line = replaced(c.line, {{"{host}", rig.host.slave_path()}});
    EXPECT_NE(run.err().find(line), std::string::npos) << "wanted: " << line << "\ngot:\n"
                                                       << run.err();
    EXPECT_EQ(rig.host.settings(), found);
}

// The line numbers tell the two apart: 22 is the open of the host port, 402 the return from a
// screen.
INSTANTIATE_TEST_SUITE_P(
    Diagnostics, UntakenSettings,
    ::testing::Values(
        UntakenCase{"AtTheOpen", "0",
                    "<3>touchpanel: ERROR 68 AT LINE 22: host port TOUCHPANEL_COM1={host} did "
                    "not take the terminal's settings: speed 115200 bit/s where 9600 was set\n"},
        UntakenCase{"AfterAScreen", "1",
                    "<3>touchpanel: ERROR 68 AT LINE 402: host port TOUCHPANEL_COM1={host} did "
                    "not take the terminal's settings: speed 115200 bit/s where 9600 was set\n"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
#endif

} // namespace
} // namespace tp::e2e
