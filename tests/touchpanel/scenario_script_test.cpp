// The scenario reader's tables: how a row fills in its case, which tables
// it refuses (with the file and line), and that a failing row is named in
// its failure. The conversations themselves are the files in scenarios/.

#include "tests/touchpanel/scenario_run.hpp"
#include "tests/touchpanel/scenario_script.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace tp::testing {
namespace {

// Reads from memory under a fixed name, which is why the errors expected below begin with
// "t.scenario:" and a line number.
std::vector<Scenario> read_text(const std::string& text) {
    std::istringstream in(text);
    return read_scenarios(in, "t.scenario");
}

TEST(ScenarioTable, EachRowIsACaseWithItsCellsFilledInAsWritten) {
    const std::vector<Scenario> scenarios =
        read_text("case plain\n"
                  "run\n"
                  "expect no stop\n"
                  "\n"
                  "case send $what\n"
                  "host $bytes \"\\r\"\n"
                  "run\n"
                  "expect host \"$what\"\n"
                  "rows\n"
                  "| what | bytes       |\n"
                  "# a comment between rows\n"
                  "| bar  | \"A|B#\\x41\" | # the cell holds | and #\n"
                  "|two words|\"C\"|\n");
    // One case without a table plus one for each of the two rows. ASSERT ends the test on a
    // mismatch, so the indexing below stays in range.
    ASSERT_EQ(scenarios.size(), 3U);
    EXPECT_EQ(scenarios[0].name, "plain");
    EXPECT_EQ(scenarios[0].row, "");

    const Scenario& bar = scenarios[1];
    EXPECT_EQ(bar.name, "send bar");
    EXPECT_EQ(bar.line, 12);
    ASSERT_EQ(bar.script.size(), 1U);
    // The script line keeps its own number from the case, 6, although the scenario's line is that
    // of the row, 12.
    EXPECT_EQ(bar.script[0].number, 6);
    // The source holds the cell with its escape unresolved, and the | and # inside the quotes
    // neither end the cell nor begin a comment.
    EXPECT_EQ(bar.script[0].source, "host \"A|B#\\x41\" \"\\r\"");
    // The word `host` and one string: the cell and the "\r" after it stand side by side, so they
    // join once the cell is filled in.
    ASSERT_EQ(bar.script[0].tokens.size(), 2U);
    EXPECT_EQ(bar.script[0].tokens[1].value, "A|B#A\r");
    ASSERT_EQ(bar.expectations.size(), 1U);
    // Tokens 0 and 1 are `expect` and `host`. The name is replaced inside the quotes as well.
    EXPECT_EQ(bar.expectations[0].tokens[2].value, "bar");

    const Scenario& two = scenarios[2];
    EXPECT_EQ(two.name, "send two words");
    EXPECT_EQ(two.line, 13);
    EXPECT_EQ(two.row, "|two words|\"C\"|");
    EXPECT_EQ(two.script[0].tokens[1].value, "C\r");
}

struct Refused {
    std::string text;
    const char* error; // what the message holds, from the file and line on
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
// failing entry shows its error text.
void PrintTo(const Refused& refused, std::ostream* out) {
    *out << refused.error;
}

class ScenarioTableRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(ScenarioTableRefused, WithTheFileAndLine) {
    try {
        read_text(GetParam().text);
        // Reached only when the reader accepts the text, which is a failure for every entry.
        ADD_FAILURE() << "read without an error";
    } catch (const ScenarioError& error) {
        // A search and not a comparison, so an entry may leave out the end of a message.
        EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos)
            << error.what();
    }
}

// A case whose lines use $a; each entry adds what follows.
const std::string table_case = "case c $a\nhost \"$a\\r\"\nrun\nexpect no stop\n";

INSTANTIATE_TEST_SUITE_P(
    Tables, ScenarioTableRefused,
    ::testing::Values(
        Refused{"# only a comment\n", "t.scenario:0: no case in the file"},
        Refused{"case c\nrun\nexpect no stop\n| a |\n", "t.scenario:4: a table line without rows"},
        Refused{table_case + "rows a\n| a |\n| x |\n", "t.scenario:5: rows stands alone"},
        Refused{table_case + "rows\n", "t.scenario:5: a table without rows"},
        Refused{table_case + "rows\n| a |\n", "t.scenario:5: a table without rows"},
        Refused{table_case + "rows\n| a |\n| x |\nexpect no stop\n",
                "t.scenario:8: after rows only table lines"},
        Refused{table_case + "rows\n| a |\n| x | y |\n",
                "t.scenario:7: a row of 2 cells in a table of 1 columns"},
        Refused{table_case + "rows\n| a |\n|   |\n", "t.scenario:7: an empty cell"},
        Refused{table_case + "rows\n| a |\n| x\n", "t.scenario:7: a table line ends with |"},
        Refused{table_case + "rows\n| a | a |\n| x | y |\n", "t.scenario:6: column a named twice"},
        Refused{table_case + "rows\n| a-b |\n| x |\n", "t.scenario:6: a column name of letters"},
        Refused{table_case + "rows\n| a | b |\n| x | y |\n",
                "t.scenario:5: column b is used nowhere"},
        Refused{"case c $a\nhost \"$b\\r\"\nrun\nexpect no stop\nrows\n| a |\n| x |\n",
                "t.scenario:2: no column b in the table"},
        Refused{"case c\nhost \"$a\\r\"\nrun\nexpect no stop\nrows\n| a |\n| x |\n",
                "t.scenario:1: the case of a table names no column"},
        // A cell that breaks the line it fills in: the line, then the row.
        Refused{table_case + "rows\n| a |\n| \\q |\n",
                "t.scenario:2: unknown escape \\q\n  in the row at line 7: | \\q |"},
        Refused{table_case + "rows\n| a |\n| \\x4 |\n",
                "t.scenario:2: \\x needs two hexadecimal digits\n  in the row at line 7: | \\x4 |"},
        Refused{"case c $a\nhost \"X\\r\"\n$a\nexpect no stop\nrows\n| a |\n| run |\n| expect |\n",
                "t.scenario:3: an expectation before the run\n  in the row at line 8: | expect |"}),
    tp::test::CaseName());

// A wrong row fails at its own line, naming the row and the expectation as
// the row filled it in; the right row beside it passes.
TEST(ScenarioTable, AFailingRowIsNamedInItsFailure) {
    // Both rows expect 402, which is right for SCR4 and wrong for SCR0, where the run gives 401.
    const std::vector<Scenario> scenarios = read_text("case $screen shows\n"
                                                      "host \"$screen\\r\"\n"
                                                      "run\n"
                                                      "expect screen-checkpoints $checkpoint\n"
                                                      "rows\n"
                                                      "| screen | checkpoint |\n"
                                                      "| SCR4   | 402        |\n"
                                                      "| SCR0   | 402        |\n");
    ASSERT_EQ(scenarios.size(), 2U);
    ::testing::TestPartResultArray failures;
    {
        // While this object lives, failures on this thread go into the array instead of failing
        // the test. The block ends before the assertions below, which would otherwise be caught as
        // well.
        const ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        run_scenario(scenarios[0]);
        run_scenario(scenarios[1]);
    }
    // Exactly one failure shows both that the wrong row is reported and that the right row adds
    // nothing.
    ASSERT_EQ(failures.size(), 1);
    const ::testing::TestPartResult& failure = failures.GetTestPartResult(0);
    EXPECT_EQ(failure.line_number(), 8);
    // "Failed" is GoogleTest's own first line. The row keeps its column spacing, and `$checkpoint`
    // is already replaced by 402 in the quoted expectation.
    EXPECT_STREQ(failure.message(), "Failed\n"
                                    "row | SCR0   | 402        |\n"
                                    "  line 4: expect screen-checkpoints 402\n"
                                    "  expected: 402\n"
                                    "  actual:   401");
}

} // namespace
} // namespace tp::testing
