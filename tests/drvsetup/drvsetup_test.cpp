// The real program on temporary drive roots: each run against its exit code,
// the boot drive's root afterwards and the slots it showed.

#include "tests/drvsetup/drvsetup_harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace drvsetup_test {
namespace {

using Files = std::map<std::string, std::string>;

// The driver contents most cases install, and the default of installed(). The constants here are
// initialised from top to bottom, so they must stay above the case table that copies them.
const std::string image = driver_image(3000);
// 96 letters and the 4 of ".sys" make 100 characters.
const std::string n100 = std::string(96, 'n') + ".sys";
// The first 70 characters are all "n": the cut takes the extension with it.
const std::string n70 = n100.substr(0, 70);
constexpr const char* drive_c = "C:\\COMMAND.COM";

// The whole boot root after an installation into an empty root, or one that held only these two
// names. Cases that keep a name in capitals spell out their files instead, since the map compares
// names exactly.
Files installed(const std::string& config, const std::string& name = "panel.sys",
                const std::string& bytes = image) {
    return Files{{"config.sys", config}, {name, bytes}};
}

// One run of the program: what is put in place, how it is started and what must be found
// afterwards. Rows fill the members by position, so a new member belongs at the end, with a
// default, or each row has to change.
struct RunCase {
    // Becomes the test's name through test_name(), so two descriptions must still differ once
    // their punctuation has turned into underscores.
    const char* what;
    std::vector<std::string> args; // in the work directory; "{root}" stands for the boot root
    // Nullopt leaves the variable out of the environment. A given value must not be empty, because
    // the test looks at its first character to tell which root is the boot drive.
    std::optional<std::string> comspec;
    // Written after the two standard files, so an entry called "msg.txt" replaces the numbered
    // messages. The contents "<dir>" ask for a directory.
    Files work;        // besides msg.txt (the numbered messages) and panel.sys
    Files root_before; // the boot drive's root
    // In these rows a completed installation ends with 1 when the boot drive is C and with 2 when
    // it is A; the runs that install nothing end with 4 or more.
    int code;
    // Compared as a whole, so a leftover temporary file in the root fails the case just as a wrong
    // byte does.
    Files root_after;
    // The exact standard output, not a part of it.
    std::string shown;
    // Made mode 0444. Unlike `no_access`, this does not change the user the run is made as.
    std::vector<std::string> read_only = {}; // in the root before the run
    // When false, neither drive variable is passed, although both directories still exist.
    bool drive_set = true;
    // The boot drive's variable when it names no root made here; "{work}"
    // stands for the work directory.
    const char* boot_variable = nullptr;
    // In the work directory: no permission at all, out of reach even of the
    // superuser, for whom the run is then made as an ordinary user.
    std::vector<std::string> no_access = {};
};

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// RunCase. Failures then show the description instead of the object's bytes.
void PrintTo(const RunCase& c, std::ostream* out) {
    *out << c.what;
}

// The user a run is made as when the test runs as the superuser, who could
// open any file whatever its permissions; the work directory becomes that
// user's so that the run can reach, and change, all of it.
constexpr Identity ordinary_user{65534, 65534};

// Returns void because the ASSERT macros leave the function with a plain return.
void give_to(const std::string& tree, Identity owner) {
    // The iterator below does not yield the top directory itself, so it is changed here. lchown
    // changes a symbolic link rather than what it points to.
    ASSERT_EQ(::lchown(tree.c_str(), owner.uid, owner.gid), 0) << tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), owner.uid, owner.gid), 0) << entry.path();
    }
}

// Relative names, which work because each run starts in the work directory.
const std::vector<std::string> usual = {"msg.txt", "panel.sys"};
const std::string line = "device=panel.sys\r\n";

// One case a row or two, read across; kept out of the formatter.
// clang-format off
const RunCase run_cases[] = {
    {"no arguments", {}, drive_c, {}, {}, 4, {}, ""},
    {"one argument", {"msg.txt"}, drive_c, {}, {}, 4, {}, ""},
    {"missing message file", {"none.txt", "panel.sys"}, drive_c, {}, {}, 5, {}, ""},
    {"message file unreadable", {"/proc/self/mem", "panel.sys"}, drive_c, {}, {}, 6, {}, ""},
    {"missing driver file", {"msg.txt", "none.sys"}, drive_c, {}, {}, 7, {}, shown(c_screens)},
    {"COMSPEC beginning with C", usual, drive_c, {}, {}, 1, installed(line), shown(c_screens)},
    {"COMSPEC beginning with c", usual, "c:\\command.com", {}, {}, 1, installed(line),
     shown(c_screens)},
    {"no COMSPEC", usual, std::nullopt, {}, {}, 2, installed(line), shown(a_screens)},
    {"COMSPEC beginning with D", usual, "D:\\COMMAND.COM", {}, {}, 2, installed(line),
     shown(a_screens)},
    {"the device line with CR LF", usual, drive_c, {}, {{"config.sys", "files=20\r\n"}}, 1,
     installed("files=20\r\n" + line), shown(c_screens)},
    {"config.sys ending in byte 26", usual, drive_c, {}, {{"config.sys", "files=20\r\n\x1a"}}, 1,
     installed("files=20\r\n" + line), shown(c_screens)},
    {"a last line without line end", usual, drive_c, {}, {{"config.sys", "files=20"}}, 1,
     installed("files=20" + line), shown(c_screens)},
    {"CONFIG.SYS in capitals", usual, drive_c, {}, {{"CONFIG.SYS", "files=20\r\n"}}, 1,
     Files{{"CONFIG.SYS", "files=20\r\n" + line}, {"panel.sys", image}}, shown(c_screens)},
    {"PANEL.SYS in capitals is replaced", usual, drive_c, {}, {{"PANEL.SYS", "old driver"}}, 1,
     Files{{"config.sys", line}, {"PANEL.SYS", image}}, shown(c_screens)},
    {"a 100-character base name cut to 70", {"msg.txt", n100}, drive_c, {{n100, image}}, {}, 1,
     installed("device=" + n70 + "\r\n", n70), shown(c_screens)},
    {"a drive, directories and a name", {"msg.txt", "x:\\drivers\\touch\\panel.sys"}, drive_c,
     {{"x:\\drivers\\touch\\panel.sys", image}}, {}, 1, installed(line), shown(c_screens)},
    {"a drive and a name", {"msg.txt", "x:panel.sys"}, drive_c, {{"x:panel.sys", image}}, {}, 1,
     installed(line), shown(c_screens)},
    {"a name alone", usual, drive_c, {}, {}, 1, installed(line), shown(c_screens)},
    {"directories of this machine", {"msg.txt", "sub/panel.sys"}, drive_c,
     {{"sub/panel.sys", image}}, {}, 1, installed(line), shown(c_screens)},
    {"the target itself", {"msg.txt", "{root}/panel.sys"}, drive_c, {}, {{"panel.sys", image}}, 1,
     installed(line), shown(c_screens)},
    {"an empty file", {"msg.txt", "empty.sys"}, drive_c, {{"empty.sys", ""}}, {}, 1,
     installed("device=empty.sys\r\n", "empty.sys", ""), shown(c_screens)},
    // Nothing is changed for a name that cannot be a driver's name.
    {"an empty base name", {"msg.txt", "x:"}, drive_c, {{"x:", image}},
     {{"config.sys", "files=20\r\n"}}, 7, {{"config.sys", "files=20\r\n"}}, shown(c_screens)},
    {"a base name of .", {"msg.txt", "a\\."}, drive_c, {{"a\\.", image}}, {}, 7, {},
     shown(c_screens)},
    {"a base name of ..", {"msg.txt", "a\\.."}, drive_c, {{"a\\..", image}}, {}, 7, {},
     shown(c_screens)},
    {"a line end in the base name", {"msg.txt", "p.sys\r\nshell=x"}, drive_c,
     {{"p.sys\r\nshell=x", image}}, {{"config.sys", "files=20\r\n"}}, 7,
     {{"config.sys", "files=20\r\n"}}, shown(c_screens)},
    {"a tab in the base name", {"msg.txt", "p\t.sys"}, drive_c, {{"p\t.sys", image}}, {}, 7, {},
     shown(c_screens)},
    // A later run would remove it as a leftover of its own.
    {"a driver named like a temporary file", {"msg.txt", ".drvsetup-999999-0.tmp"}, drive_c,
     {{".drvsetup-999999-0.tmp", image}}, {{"config.sys", "files=20\r\n"}}, 7,
     {{"config.sys", "files=20\r\n"}}, shown(c_screens)},
    {"a driver named config.sys", {"msg.txt", "sub/CONFIG.SYS"}, drive_c,
     {{"sub/CONFIG.SYS", image}}, {{"config.sys", "files=20\r\n"}}, 7,
     {{"config.sys", "files=20\r\n"}}, shown(c_screens)},
    // Lengths whose required space has no 16-bit value are refused up front.
    {"64511 bytes", {"msg.txt", "big.sys"}, drive_c, {{"big.sys", driver_image(64511)}}, {}, 1,
     installed("device=big.sys\r\n", "big.sys", driver_image(64511)), shown(c_screens)},
    {"64512 bytes", {"msg.txt", "big.sys"}, drive_c, {{"big.sys", driver_image(64512)}},
     {{"config.sys", "files=20\r\n"}}, 8, {{"config.sys", "files=20\r\n"}}, shown(c_screens)},
    {"65535 bytes", {"msg.txt", "big.sys"}, drive_c, {{"big.sys", driver_image(65535)}}, {}, 8, {},
     shown(c_screens)},
    {"70000 bytes", {"msg.txt", "big.sys"}, drive_c, {{"big.sys", driver_image(70000)}}, {}, 8, {},
     shown(c_screens)},
    {"not a regular file", {"msg.txt", "/dev/null"}, drive_c, {}, {}, 8, {}, shown(c_screens)},
    {"a driver that is a directory", {"msg.txt", "dir.sys"}, drive_c, {{"dir.sys", "<dir>"}},
     {{"config.sys", "files=20\r\n"}, {"dir.sys", "old driver"}}, 7,
     {{"config.sys", "files=20\r\n"}, {"dir.sys", "old driver"}}, shown(c_screens)},
    {"an unreadable driver", usual, std::nullopt, {},
     {{"config.sys", "files=20\r\n\x1a"}, {"panel.sys", "old driver"}}, 7,
     {{"config.sys", "files=20\r\n\x1a"}, {"panel.sys", "old driver"}}, shown({1, 2}), {}, true,
     nullptr, {"panel.sys"}},
    // Codes 10 to 17 pass through the last screen.
    {"drive C does not exist", usual, drive_c, {}, {}, 10, {}, shown(c_screens), {}, false},
    {"drive A does not exist", usual, std::nullopt, {}, {}, 10, {}, shown(a_screens), {}, false},
    {"drive C names a missing directory", usual, drive_c, {}, {{"config.sys", "files=20\r\n"}},
     10, {{"config.sys", "files=20\r\n"}}, shown(c_screens), {}, true, "{work}/missing"},
    {"drive A names a file", usual, std::nullopt, {}, {}, 10, {}, shown(a_screens), {}, true,
     "{work}/panel.sys"},
    {"config.sys read-only", usual, std::nullopt, {}, {{"config.sys", "files=20\r\n"}}, 10,
     {{"config.sys", "files=20\r\n"}}, shown(a_screens), {"config.sys"}},
    {"the driver copy read-only", usual, std::nullopt, {},
     {{"config.sys", "files=20\r\n\x1a"}, {"panel.sys", "old driver"}}, 13,
     {{"config.sys", "files=20\r\n\x1a"}, {"panel.sys", "old driver"}}, shown(a_screens),
     {"panel.sys"}},
    // The message file's rules, seen on the screens.
    {"three message lines", usual, drive_c, {{"msg.txt", "one\ntwo\nthree\n"}}, {}, 1,
     installed(line), "three\n"},
    {"messages with CR LF", usual, drive_c, {{"msg.txt", "1\r\n2\r\nthree\r\nfour\r\n"}}, {}, 1,
     installed(line), "three\nfour\n"},
    {"byte 26 in the messages", usual, drive_c, {{"msg.txt", "1\n2\nthr\x1a" "ee\nfour\n"}}, {},
     1, installed(line), "thr"},
    {"a 100-character message line", usual, drive_c,
     {{"msg.txt", "1\n" + std::string(100, 'b') + "\nfour\n"}}, {}, 1, installed(line),
     std::string(21, 'b') + "\nfour\n"},
    {"two slots without line ends", usual, drive_c,
     {{"msg.txt", "1\n2\n" + std::string(79, 'a') + "100%"}}, {}, 1, installed(line),
     std::string(79, 'a') + "100%"},
};
// clang-format on

class Runs : public ::testing::TestWithParam<RunCase> {};

// Builds a work directory with both drive roots inside it, runs the program there, and compares
// four things: exit code, boot root, everything beside the roots, and output. The order matters:
// files are written before permissions are taken away, and the work directory is recorded while it
// can still be read.
TEST_P(Runs, EndWithTheirCodeFilesAndScreens) {
    const RunCase& c = GetParam();
    TempDir work;
    // Made for every case, since some name their driver "sub/...". Being in both listings, it does
    // not disturb the comparison.
    work.make_dir("sub");
    const std::string root_a = work.make_dir("A");
    const std::string root_c = work.make_dir("C");
    // Only the first letter counts, in either case: "c:\\command.com" selects C, while
    // "D:\\COMMAND.COM" or no value selects A.
    const bool boot_c = c.comspec && (c.comspec->front() == 'C' || c.comspec->front() == 'c');
    const std::string& root = boot_c ? root_c : root_a;

    write_file(work / "msg.txt", numbered_messages());
    write_file(work / "panel.sys", image);
    for (const auto& [name, bytes] : c.work) {
        if (bytes == "<dir>") {
            work.make_dir(name);
        } else {
            write_file(work / name, bytes);
        }
    }
    for (const auto& [name, bytes] : c.root_before) {
        if (bytes == "<dir>") {
            // make_dir takes a path relative to the work directory, whereas write_file below is
            // given the full one.
            work.make_dir((boot_c ? "C/" : "A/") + name);
        } else {
            write_file(root + "/" + name, bytes);
        }
    }
    for (const auto& name : c.read_only) {
        // Must come after the files are written, as mode 0444 would keep an ordinary user from
        // filling them.
        ASSERT_EQ(::chmod((root + "/" + name).c_str(), 0444), 0);
    }
    std::vector<std::string> args;
    // A copy, because the placeholder is replaced in it and the case itself is const.
    for (std::string arg : c.args) {
        if (const auto at = arg.find("{root}"); at != std::string::npos) {
            // 6 is the length of "{root}"; "{root}/panel.sys" turns into the path of the installed
            // file itself.
            arg.replace(at, 6, root);
        }
        args.push_back(arg);
    }
    Environment env;
    if (c.comspec) {
        env.emplace_back("COMSPEC", *c.comspec);
    }
    if (c.drive_set) {
        std::string boot_variable = root;
        if (c.boot_variable) {
            boot_variable = c.boot_variable;
            // The text must contain "{work}": otherwise find returns npos and replace throws.
            boot_variable.replace(boot_variable.find("{work}"), 6, work.path());
        }
        // Only the boot drive gets the altered value. The other variable names its real, empty
        // root, so a file written to the wrong drive is caught by the check at the end.
        env.emplace_back("DRVSETUP_DRIVE_A", boot_c ? root_a : boot_variable);
        env.emplace_back("DRVSETUP_DRIVE_C", boot_c ? boot_variable : root_c);
    }
    // Taken before permissions are removed below, since an ordinary user could not read a mode 0
    // file. The roots appear in it only as "<dir>", so changes inside them do not count here.
    const Files work_before = dir_contents(work.path());
    std::optional<Identity> as;
    for (const auto& name : c.no_access) {
        ASSERT_EQ(::chmod((work / name).c_str(), 0), 0);
    }
    // Mode 0 does not stop the superuser, so the case would not see a refusal without another
    // identity. An ordinary user is already refused and keeps its own.
    if (!c.no_access.empty() && ::geteuid() == 0) {
        as = ordinary_user;
        give_to(work.path(), *as);
    }

    const Outcome outcome = run_drvsetup(args, env, "", work.path(), as);
    for (const auto& name : c.no_access) {
        // Restored before dir_contents() reads the file again for the comparison.
        ASSERT_EQ(::chmod((work / name).c_str(), 0644), 0);
    }
    // Stops here if a signal ended the run: the code would be -1 and say nothing.
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.code, c.code);
    // Map equality covers names and bytes, so missing, extra and changed files all fail.
    EXPECT_EQ(dir_contents(root), c.root_after);
    // Shows that the message file and the driver's source were left as they were.
    EXPECT_EQ(dir_contents(work.path()), work_before) << "the work directory beside the roots";
    // The root that COMSPEC did not select must still be empty.
    EXPECT_TRUE(dir_contents(boot_c ? root_a : root_c).empty()) << "the other drive";
    EXPECT_EQ(outcome.out, c.shown);
    EXPECT_EQ(outcome.err, "") << "the installer prints nothing of its own";
}

std::string case_name(const ::testing::TestParamInfo<RunCase>& param) {
    // Turns "64511 bytes" into "64511_bytes", as GoogleTest allows only letters, digits and
    // underscores here.
    return test_name(param.param.what);
}

INSTANTIATE_TEST_SUITE_P(Drvsetup, Runs, ::testing::ValuesIn(run_cases), case_name);

// The second run starts from the files of the first: it appends its device line without looking
// for an equal one, and replaces the driver with the same bytes. Hence two lines but one driver.
TEST(Drvsetup, RunningTwiceAddsTheLineTwice) {
    TempDir work;
    const std::string root = work.make_dir("C");
    write_file(work / "msg.txt", numbered_messages());
    write_file(work / "panel.sys", image);
    const Environment env{{"COMSPEC", drive_c}, {"DRVSETUP_DRIVE_C", root}};
    EXPECT_EQ(run_drvsetup(usual, env, "", work.path()).code, 1);
    EXPECT_EQ(run_drvsetup(usual, env, "", work.path()).code, 1);
    EXPECT_EQ(dir_contents(root), installed(line + line));
}

// Without COMSPEC the boot drive is A, where a directory already has the driver's name. The run
// ends with 14 after showing all its screens, and config.sys must hold its old bytes with no
// device line.
TEST(Drvsetup, TheTargetDirectoryIsRefusedAndConfigSysPutBack) {
    TempDir work;
    const std::string root = work.make_dir("A");
    // Takes the name the driver would be copied to, so the copy cannot be put in place.
    work.make_dir("A/panel.sys");
    write_file(work / "msg.txt", numbered_messages());
    write_file(work / "panel.sys", image);
    write_file(root + "/config.sys", "files=20\r\n");
    const Outcome outcome = run_drvsetup(usual, {{"DRVSETUP_DRIVE_A", root}}, "", work.path());
    EXPECT_EQ(outcome.code, 14);
    EXPECT_EQ(dir_contents(root), (Files{{"config.sys", "files=20\r\n"}, {"panel.sys", "<dir>"}}));
    EXPECT_EQ(outcome.out, shown(a_screens));
}

TEST(Drvsetup, AClosedOutputDoesNotStopTheInstallation) {
    TempDir work;
    const std::string root = work.make_dir("C");
    write_file(work / "msg.txt", numbered_messages());
    write_file(work / "panel.sys", image);
    Child child(usual, {{"COMSPEC", drive_c}, {"DRVSETUP_DRIVE_C", root}}, InputKind::pipe,
                work.path());
    // The child is already running and may have written something by now, so the test checks the
    // exit code and files but not the output.
    child.close_output();
    const Outcome outcome = child.wait();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(dir_contents(root), installed(line));
}

// One command line and its answer. The cases run without a message file in place, so an option
// taken as a file name ends with the code for a missing one.
struct OptionCase {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string out_begins; // empty: nothing of the options' texts is printed
};

// Same purpose as the overload for RunCase: a readable name in failure messages.
void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << c.what;
}

// --help and --version answer only as the only argument; beside anything
// else they are the installer's arguments, with its codes.
const std::vector<OptionCase> option_cases = {
    {"help", {"--help"}, 0, "usage: drvsetup MESSAGE-FILE DRIVER-FILE | --help | --version\n"},
    {"version", {"--version"}, 0, "drvsetup 1."},
    {"help as the message file", {"--help", "panel.sys"}, 5, ""},
    {"version twice", {"--version", "--version"}, 5, ""},
    {"a short option is one argument too few", {"-h"}, 4, ""},
};

class Options : public ::testing::TestWithParam<OptionCase> {};

// Sets up a drive that could be installed to, so that an option wrongly treated as an installation
// would show in the root or the work directory. Both are recorded before the run and must be equal
// after it.
TEST_P(Options, AnswerAloneAndTouchNoDrive) {
    const OptionCase& c = GetParam();
    TempDir work;
    const std::string root = work.make_dir("C");
    // Gives the root some content, so that a rewritten config.sys is noticed as well as an added
    // file.
    write_file(root + "/config.sys", "files=20\r\n");
    write_file(work / "panel.sys", image);
    const Files root_before = dir_contents(root);
    const Files work_before = dir_contents(work.path());
    const Outcome outcome =
        run_drvsetup(c.args, {{"COMSPEC", drive_c}, {"DRVSETUP_DRIVE_C", root}}, "", work.path());
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(dir_contents(root), root_before);
    EXPECT_EQ(dir_contents(work.path()), work_before);
    if (c.out_begins.empty()) {
        // Both option texts contain "drvsetup", so the absence of that word shows that neither was
        // printed, while other output such as message slots stays allowed.
        EXPECT_EQ(outcome.out.find("drvsetup"), std::string::npos) << outcome.out;
    } else {
        // Only the beginning is compared, so "drvsetup 1." accepts whatever follows the first part
        // of the version.
        EXPECT_TRUE(outcome.out.starts_with(c.out_begins)) << outcome.out;
    }
    EXPECT_EQ(outcome.err, "");
}

// The prefix is the same as for Runs; the suite names keep the two sets of tests apart.
INSTANTIATE_TEST_SUITE_P(Drvsetup, Options, ::testing::ValuesIn(option_cases),
                         [](const auto& param_info) { return test_name(param_info.param.what); });

} // namespace
} // namespace drvsetup_test
