// How a touch is judged against the key asked for, and the keypad's cells
// as the terminal's zones read them.

#include "setup/verify.hpp"

#include <gtest/gtest.h>

namespace setup {
namespace {

TEST(Verify, ATouchGivesItsKeyAndItsDistanceFromTheAskedKeysCentre) {
    const struct {
        char asked;
        const char* report;
        const char* said;
    } cases[] = {
        {'1', "  007 007", "key 1: column 7, row 7 gives 1, 0.5 cells from its centre: pass"},
        {'1', "  003 005", "key 1: column 3, row 5 gives 1, 4.0 cells from its centre: pass"},
        {'0', "  030 021", "key 0: column 30, row 21 gives C, 34.0 cells from its centre: FAIL"},
        {'C', "  028 021",
         "key C: column 28, row 21 gives no key, 7.5 cells from its centre: FAIL"},
        {'9', "  065 022", "key 9: column 65, row 22 gives 9, 4.1 cells from its centre: pass"},
    };
    for (const auto& c : cases) {
        const auto cell = tp::report_cell(c.report);
        ASSERT_TRUE(cell) << c.report;
        EXPECT_EQ(describe_touch(judge_touch(c.asked, *cell)), c.said);
    }
}

TEST(Verify, EveryKeyOfTheFullKeypadIsAskedFor) {
    EXPECT_EQ(keys_to_verify(), (std::vector<char>{'1', '0', '4', '5', '8', 'C', '9'}));
}

} // namespace
} // namespace setup
