// The plain reader of /proc's small files and the lines it splits them
// into.

#include "tp/proc_file.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <string>
#include <vector>

namespace tp {
namespace {

TEST(ProcLines, SplitAtLineFeedsWithAndWithoutALastOne) {
    struct Case {
        std::string_view text;
        std::vector<std::string_view> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\n\ntwo\n", {"one", "", "two"}},
        {"\n", {""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(proc_lines(c.text), c.lines) << "text: \"" << c.text << "\"";
    }
}

TEST(ProcFile, ReadsAFileWholeAndNothingOfOneThatIsNotThere) {
    test::TempDir dir;
    const std::string text(10000, 'x');
    std::ofstream(dir.file("big")) << text;
    EXPECT_EQ(read_proc_file(AT_FDCWD, dir.file("big").c_str(), 1 << 16), text);
    EXPECT_EQ(read_proc_file(AT_FDCWD, dir.file("missing").c_str(), 1 << 16), "");
    // The limit stops the reading after the chunk that reaches it.
    EXPECT_LT(read_proc_file(AT_FDCWD, dir.file("big").c_str(), 100).size(), text.size());
    // /proc's files say size 0 and are read all the same.
    EXPECT_NE(read_proc_file(AT_FDCWD, "/proc/self/status", 1 << 16).find("Pid:"),
              std::string::npos);
}

} // namespace
} // namespace tp
