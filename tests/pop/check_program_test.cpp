// `pop --check` as a program: the shipped screens pass, a bad screen's
// findings come one per line with the file, line and column, and a screen
// is found by name the way pop finds it.

#include "tests/pop/run_process.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pop_test::ProcessResult;

// Runs pop --check as a child process and judges its exit status and output: 0 with no output when
// nothing is found, 1 with the findings on standard output, 2 with a usage message on standard
// error. A test writes screen files with put() and hands check() either the path it returned or a
// bare name. Names are looked up through POP_SCREENS, which is tmp/env, and then in screens under
// the working directory. Files put in "mine" are outside that search and are reached by path.
class PopCheck : public testing::Test {
  protected:
    // pop --check ARGS in the temporary directory, POP_SCREENS naming tmp/env.
    ProcessResult check(std::vector<std::string> args) {
        pop_test::ProcessSetup setup;
        setup.argv = {POP_BINARY, "--check"};
        setup.argv.insert(setup.argv.end(), args.begin(), args.end());
        setup.cwd = m_tmp.path();
        setup.set_env.emplace_back("POP_SCREENS", (m_tmp / "env").string());
        return pop_test::run_process(setup);
    }

    // The full path is returned because findings begin with it, so tests can build the expected
    // lines from it.
    std::string put(const std::string& dir, const std::string& name, std::string_view bytes) {
        const fs::path path = m_tmp / dir / (name + ".scr");
        tp::test::write_file(path, bytes);
        return path.string();
    }

    tp::test::TempDir m_tmp;
};

TEST_F(PopCheck, TheShippedScreensAreClean) {
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(SHIPPED_SCREENS_DIR)) {
        files.push_back(entry.path().string());
    }
    // An empty list would run --check without an argument and end as a usage error, hiding the
    // real cause.
    ASSERT_FALSE(files.empty());
    const ProcessResult by_path = check(files);
    EXPECT_EQ(by_path.exit_code, 0) << by_path.out;
    EXPECT_EQ(by_path.out, "");
    EXPECT_EQ(by_path.err, "");

    // tmp/env does not exist in this test, so the names can be found only in screens under the
    // working directory.
    fs::create_directory(m_tmp / "screens");
    fs::copy_file(fs::path(SHIPPED_SCREENS_DIR) / "SCR1.scr", m_tmp / "screens" / "SCR1.scr");
    fs::copy_file(fs::path(SHIPPED_SCREENS_DIR) / "SCR3.scr", m_tmp / "screens" / "SCR3.scr");
    const ProcessResult by_name = check({"SCR1", "SCR3"});
    EXPECT_EQ(by_name.exit_code, 0) << by_name.out;
    EXPECT_EQ(by_name.out, "");
}

TEST_F(PopCheck, EachFindingIsALineWithFileLineAndColumn) {
    const std::string bad = put("mine", "SCR4", "~\nab\tc\n" + std::string(81, 'x') + "\n");
    const std::string good = put("mine", "SCR5", "~\nfine\n");
    const ProcessResult r = check({good, bad});
    EXPECT_EQ(r.exit_code, 1);
    // The whole output is compared, which also proves that the good file, given first, adds no
    // line.
    EXPECT_EQ(r.out, bad +
                         ":2:3: U+0009 is a control character; pop shows the replacement "
                         "character there\n" +
                         bad +
                         ":3:81: text in columns 81-81 lies past column 80; pop does not "
                         "draw it\n");
    EXPECT_EQ(r.err, "");
}

// The same file is the prompt screen under the name SCR1, a plain one under
// any other name, whether named by path or found by name.
TEST_F(PopCheck, AFileIsCheckedAsTheScreenItsNameGives) {
    const std::string no_keys = "~\n\nPLEASE ANSWER\n";
    const std::string as_prompt = put("env", "SCR1", no_keys);
    const std::string as_plain = put("env", "SCR9", no_keys);
    EXPECT_EQ(check({as_plain}).exit_code, 0);
    EXPECT_EQ(check({"SCR9"}).exit_code, 0);
    // Both forms must report the same full path, so the name has to resolve to the file in
    // tmp/env.
    for (const std::string& arg : {as_prompt, std::string("SCR1")}) {
        const ProcessResult r = check({arg});
        EXPECT_EQ(r.exit_code, 1) << arg;
        // The file has just three lines, so 5:3 and 20:29 are places on the screen where a key is
        // expected, not text found in the file.
        EXPECT_NE(r.out.find(as_prompt + ":5:3: key 1 is not drawn"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(as_prompt + ":20:29: key C is not drawn"), std::string::npos) << r.out;
    }
}

TEST_F(PopCheck, AScreenWithoutAReadableFileIsAFinding) {
    // One run gets a bare name and a path: the name's finding tells which directory was searched,
    // the path's that the file is absent.
    const ProcessResult missing = check({"SCR99", (m_tmp / "nowhere.scr").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.out.find("SCR99: no file SCR99.scr in " + (m_tmp / "env").string()),
              std::string::npos)
        << missing.out;
    EXPECT_NE(missing.out.find("nowhere.scr: no such file"), std::string::npos) << missing.out;

    // A file name with control bytes in it is printed escaped.
    const std::string odd = put("mine", "x\x1b[2Jy", "\n");
    const ProcessResult named = check({odd, (m_tmp / "no\x1b]0;t\x07.scr").string()});
    EXPECT_EQ(named.exit_code, 1);
    // The escape byte must come out as the four visible characters \x1b, or printing a finding
    // would send a control sequence to the terminal.
    EXPECT_NE(named.out.find("x\\x1b[2Jy.scr:1:1: row 1"), std::string::npos) << named.out;
    EXPECT_NE(named.out.find("no\\x1b]0;t\\x07.scr: no such file"), std::string::npos) << named.out;
    EXPECT_EQ(named.out.find_first_of("\x1b\x07"), std::string::npos) << named.out;

    // An entry that exists but is a directory gets its own message, unlike a name with no file at
    // all.
    fs::create_directories(m_tmp / "env" / "SCR2.scr");
    const ProcessResult directory = check({"SCR2"});
    EXPECT_EQ(directory.exit_code, 1);
    EXPECT_NE(directory.out.find("SCR2.scr: cannot be read (not a regular file)"),
              std::string::npos)
        << directory.out;
}

TEST_F(PopCheck, AFileLongerThanPopReadsIsAFinding) {
    // 25 sound lines, then blank lines up to past the 64 KiB pop reads.
    std::string bytes = "~\n";
    // 2 + 70 * 1024 is 71682 bytes, past the limit of 65536. The surplus is blank lines, so the
    // length is the one finding expected.
    bytes += std::string(70 * 1024, '\n');
    const std::string path = put("mine", "SCR4", bytes);
    const ProcessResult r = check({path});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, path + ": longer than 65536 bytes; pop reads only the first 65536\n");
}

TEST_F(PopCheck, WithoutAnArgumentIsAUsageError) {
    const ProcessResult r = check({});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: pop NAME | --check"), std::string::npos) << r.err;
}

} // namespace
