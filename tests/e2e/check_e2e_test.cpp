// `touchpanel --check`, the real program on the rig's pseudo-terminals, its
// POINT FIFO and POP, with standard output a terminal of the test's own: the
// table says what holds and what does not, with the fix, exits 0 only when
// everything holds, and leaves the ports exactly as it found them.

#include "tests/e2e/e2e_support.hpp"
#include "tp/unique_fd.hpp"
#include "tp_test/child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <sstream>

namespace tp::e2e {
namespace {

// Starts the real check once per test on a fresh rig and looks for the expected rows in what it
// printed. The passing test and the table of failing cases both go through run_check, which merges
// the environment, waits for the program and hands back its exit code with the table in two forms.
// The failing cases are written with placeholders, because device paths and process numbers exist
// only once a rig is up; with_names fills them in before the run for the environment and again for
// the expected row. Port settings are read before each run and compared after it.
struct CheckRun {
    // Stays -1 when the program misses the deadline or ends by a signal, so neither test can take
    // that for the 0 or 1 it expects.
    int status = -1;
    std::string table;
    // The table with every run of blanks and line ends as one blank, so a
    // folded row reads as one line.
    std::string flat;
};

// Runs the check in the rig's directory with its environment (entries of
// `extra` replace or add; an empty value removes), standard output on a
// pseudo-terminal of `columns` x `rows`.
CheckRun run_check(const Rig& rig, const std::map<std::string, std::string>& extra = {},
                   int columns = 80, int rows = 25) {
    test::Pty screen(test::PtySettings::raw);
    // The size is set before the program starts, since the console row reports it: 80 and 25 give
    // "console 80x25".
    screen.set_window_size(columns, rows);
    UniqueFd out = screen.open_slave();
    std::vector<std::string> environment;
    std::map<std::string, std::string> env = rig.environment();
    for (const auto& [name, value] : extra) {
        env[name] = value;
        // An empty value means unset, so `extra` cannot pass a variable that is set but empty.
        if (value.empty()) {
            env.erase(name);
        }
    }
    for (const auto& [name, value] : env) {
        environment.push_back(name + "=" + value);
    }
    test::Child child(test::ChildSetup{.argv = {program_dir() + "/touchpanel", "--check"},
                                       .environment = environment,
                                       .cwd = rig.dir.path(),
                                       .stdout_fd = out.get()});
    // Closed only after the child has been started with it as standard output.
    out.reset();
    CheckRun run;
    const auto status = child.wait_for(deadline);
    run.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    run.table = screen.read_available(200ms);
    // Extraction skips blanks, carriage returns and line feeds alike: "ok console\r\n   80x25"
    // becomes "ok console 80x25".
    std::istringstream words(run.table);
    for (std::string word; words >> word;) {
        run.flat += (run.flat.empty() ? "" : " ") + word;
    }
    return run;
}

TEST(Check, EverythingHoldsAndThePortsAreLeftAsFound) {
    Rig rig;
    // The test itself is the FIFO's writer, which is why the POINT row must name getpid().
    rig.open_point_writer();
    const std::string host_before = rig.host.settings();
    const std::string aux_before = rig.auxiliary.settings();
    const CheckRun run = run_check(rig);
    EXPECT_EQ(run.status, 0) << run.table;
    // Each search begins at the start of the table, so the order of rows is not checked. Texts
    // ending in "=" stop before the device path, which differs from rig to rig.
    for (const char* row :
         {"ok host port TOUCHPANEL_COM1=", "ok auxiliary port TOUCHPANEL_COM2=",
          "takes 9600 bit/s 8N1 raw (read back), put back as found; no other program has it open",
          "ok interpreter /bin/sh (COMSPEC unset)",
          "ok POP found on PATH: ", "ok screens 21 of 21 screens have a file", "ok console 80x25",
          "ok trace TOUCHPANEL_TRACE unset", "everything holds"}) {
        EXPECT_NE(run.flat.find(row), std::string::npos) << row << "\n" << run.table;
    }
    // The FIFO is not opened: its writer (this test) is named from /proc.
    EXPECT_NE(run.flat.find("ok POINT " + rig.point_path +
                            ": a FIFO the terminal can read, written by pid " +
                            std::to_string(::getpid())),
              std::string::npos)
        << run.table;
    // The searches above would also succeed in a table that has a failing row beside the good
    // ones.
    EXPECT_EQ(run.table.find("FAIL"), std::string::npos) << run.table;
    EXPECT_EQ(rig.host.settings(), host_before);
    EXPECT_EQ(rig.auxiliary.settings(), aux_before);
    // Nothing was sent, and no lock is left on either port.
    EXPECT_EQ(rig.host.read_for(100ms), "");
    for (const std::string& path : {rig.host.slave_path(), rig.auxiliary.slave_path()}) {
        // A flock belongs to the open file description, so a fresh open conflicts with a lock held
        // through any other one, and LOCK_NB turns that into an error instead of a wait. The lock
        // taken here goes when the descriptor closes at the end of each turn.
        const UniqueFd port(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        EXPECT_EQ(::flock(port.get(), LOCK_EX | LOCK_NB), 0) << path;
    }
}

// What a case changes besides environment variables. All but small_console act on the rig before
// the run; that one only changes the row count given to run_check.
enum class Setup { none, hold_host, screen_directory, no_point, small_console };

struct FailCase {
    const char* name;
    Setup setup;
    std::map<std::string, std::string> env; // {dir}, {host}, {aux} stand for the rig's
    const char* row;                        // the row that does not hold, flattened
    // May be just the beginning of the advice, as it is searched for as a substring.
    const char* fix;
};

// Found by GoogleTest through its name, so a failing case is reported by its name rather than as
// raw bytes.
void PrintTo(const FailCase& c, std::ostream* out) {
    *out << c.name;
}

std::string with_names(std::string text, const Rig& rig, pid_t holder) {
    const std::map<std::string, std::string> names{{"{dir}", rig.dir.path()},
                                                   {"{host}", rig.host.slave_path()},
                                                   {"{aux}", rig.auxiliary.slave_path()},
                                                   {"{holder}", std::to_string(holder)}};
    for (const auto& [name, value] : names) {
        // The search resumes where the value was put in, so a placeholder used twice is filled
        // twice, as {dir} is in the trace row. A value must not contain its own placeholder, or
        // the loop would not end.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

const FailCase fail_cases[] = {
    {"AuxiliaryAdapterMissing",
     Setup::none,
     {{"TOUCHPANEL_COM2", "{dir}/ttyUSB1"}},
     "FAIL auxiliary port TOUCHPANEL_COM2={dir}/ttyUSB1 does not exist",
     "fix: set TOUCHPANEL_COM2 to the adapter's /dev/serial/by-id/ name"},
    {"HostOpenInAnotherProgram",
     Setup::hold_host,
     {},
     "FAIL host port TOUCHPANEL_COM1={host} is open in another program too (pid {holder}, "
     "sleep)",
     "fix: stop it, or keep it off the adapter"},
    {"BothPortsTheSameDevice",
     Setup::none,
     {{"TOUCHPANEL_COM2", "{host}"}},
     "FAIL ports the host port and the auxiliary port are the same device",
     "fix: give TOUCHPANEL_COM1 and TOUCHPANEL_COM2 the two adapters' names"},
    {"NoPoint",
     Setup::no_point,
     {},
     "FAIL POINT {dir}/POINT does not exist",
     "fix: start pointd.service"},
    {"InterpreterMissing",
     Setup::none,
     {{"COMSPEC", "{dir}/no-shell"}},
     "FAIL interpreter COMSPEC={dir}/no-shell is no program this user can run",
     "fix: set COMSPEC to a shell"},
    {"PopNotOnPath",
     Setup::none,
     {{"PATH", "/usr/bin:/bin"}},
     "FAIL POP not found on PATH=/usr/bin:/bin",
     "fix: put the directory of the installed"},
    {"UnreadableScreen",
     Setup::screen_directory,
     {{"POP_SCREENS", "{dir}/screens"}},
     "FAIL screen SCR4 {dir}/screens/SCR4.scr cannot be read",
     "fix: make it a regular file the terminal's user can read"},
    {"SmallConsole",
     Setup::small_console,
     {},
     "FAIL console 80x24, smaller than the 80x25 the terminal draws",
     "fix: run the terminal on a console of at least 80 columns and 25 rows"},
    {"TraceDirectoryMissing",
     Setup::none,
     {{"TOUCHPANEL_TRACE", "{dir}/gone/trace"}},
     "FAIL trace TOUCHPANEL_TRACE={dir}/gone/trace: cannot be made in {dir}/gone",
     "fix: name a file in a directory"},
    {"StopWaitNotANumber",
     Setup::none,
     {{"TOUCHPANEL_STOP_WAIT", "soon"}},
     "FAIL stop wait TOUCHPANEL_STOP_WAIT",
     "fix: set TOUCHPANEL_STOP_WAIT to a number"},
};

class CheckFails : public ::testing::TestWithParam<FailCase> {};

TEST_P(CheckFails, NamesWhatDoesNotHoldWithItsFix) {
    const FailCase& c = GetParam();
    Rig rig;
    // Opened in every case, so that a missing writer does not add a second failure; no_point takes
    // it away again.
    rig.open_point_writer();
    UniqueFd held;
    // Declared outside the switch so that the holding process outlives it and still has the port
    // during the check.
    std::optional<test::Child> holder;
    switch (c.setup) {
    case Setup::none:
    case Setup::small_console:
        break;
    case Setup::hold_host:
        held.reset(::open(rig.host.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        // The port becomes the standard input of sleep, which keeps it open without reading from
        // it. Dropping `held` afterwards leaves the child as the holder whose pid the row must
        // show.
        holder.emplace(test::ChildSetup{.argv = {"sleep", "30"}, .stdin_fd = held.get()});
        held.reset();
        break;
    case Setup::screen_directory:
        rig.dir.make_dir("screens");
        // A directory under a screen file's name exists but cannot be read as a file, even by
        // root, whom permission bits would not stop.
        rig.dir.make_dir("screens/SCR4.scr");
        break;
    case Setup::no_point:
        rig.close_point_writer();
        ::unlink(rig.point_path.c_str());
        break;
    }
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env) {
        // No value in the environment uses {holder}, so 0 will do here.
        env[name] = with_names(value, rig, 0);
    }
    const std::string host_before = rig.host.settings();
    const CheckRun run = run_check(rig, env, 80, c.setup == Setup::small_console ? 24 : 25);
    EXPECT_EQ(run.status, 1) << run.table;
    // Filled in after the switch, because {holder} needs the pid of the process started there.
    const std::string row = with_names(c.row, rig, holder ? holder->pid() : 0);
    const auto at = run.flat.find(row);
    ASSERT_NE(at, std::string::npos) << "wanted: " << row << "\n" << run.table;
    // Searched from the failing row onwards, so the same advice printed earlier in the table does
    // not count.
    EXPECT_NE(run.flat.find(c.fix, at), std::string::npos) << c.fix << "\n" << run.table;
    EXPECT_NE(run.flat.find("checks do not hold"), std::string::npos) << run.table;
    // The port must be put back even when the check ends in failure.
    EXPECT_EQ(rig.host.settings(), host_before);
}

// The case names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Check, CheckFails, ::testing::ValuesIn(fail_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace tp::e2e
