/*
 * Checks how parse_options() turns command-line words into an Options value: the defaults, the two
 * ways to give a value, the choice of action, and the combinations it refuses. Accepted command
 * lines are compared field by field. Refused ones come from a table, and each must raise a
 * UsageError whose text contains the expected fragment.
 */
#include "pointd/options.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

namespace pointd {
namespace {

// Lets the tests pass a braced list of words; the list starts with the first argument, without a
// program name.
Options parse(const std::vector<std::string>& words) {
    return parse_options(words);
}

TEST(Options, DefaultsRunOnTheFirstTouchscreenIntoPoint) {
    const Options o = parse({});
    EXPECT_EQ(o.action, Action::run);
    EXPECT_EQ(o.output, "POINT");
    EXPECT_TRUE(o.device_path.empty());
    EXPECT_TRUE(o.device_name.empty());
    EXPECT_TRUE(o.calibration_file.empty());
    EXPECT_FALSE(o.swap_xy || o.invert_x || o.invert_y || o.grab);
}

TEST(Options, TakesValuesAsNextWordOrAfterEquals) {
    const Options o = parse({"-d", "/dev/input/event3", "--output=/run/tp/POINT", "-c", "p.cal",
                             "--swap-xy", "--invert-y", "--grab"});
    EXPECT_EQ(o.device_path, "/dev/input/event3");
    EXPECT_EQ(o.output, "/run/tp/POINT");
    EXPECT_EQ(o.calibration_file, "p.cal");
    EXPECT_TRUE(o.swap_xy);
    EXPECT_FALSE(o.invert_x);
    EXPECT_TRUE(o.invert_y);
    EXPECT_TRUE(o.grab);
    EXPECT_EQ(parse({"--name", "eGalax Touch"}).device_name, "eGalax Touch");
    // A lone dash is accepted as the value of --events, although it is refused as a word of its
    // own in the table below.
    EXPECT_EQ(parse({"--events=-"}).events_file, "-");
}

TEST(Options, CalibrateWritesTheDefaultFileUnlessTold) {
    // The default file name belongs to the calibrate action only: a plain run leaves
    // calibration_file empty. An explicit -c wins over it.
    EXPECT_EQ(parse({"--calibrate"}).calibration_file, "pointd.cal");
    EXPECT_EQ(parse({"--calibrate", "-c", "x.cal"}).calibration_file, "x.cal");
    EXPECT_EQ(parse({"--calibrate"}).action, Action::calibrate);
}

TEST(Options, ActionsAreRecognised) {
    EXPECT_EQ(parse({"--list"}).action, Action::list);
    EXPECT_EQ(parse({"-h"}).action, Action::help);
    EXPECT_EQ(parse({"--help"}).action, Action::help);
    EXPECT_EQ(parse({"--version"}).action, Action::version);
    EXPECT_NE(usage_text().find("--calibrate"), std::string::npos);
}

struct BadCommandLine {
    std::vector<std::string> words;
    // A fragment that has to occur somewhere in the error text, not the whole of it.
    const char* message;
};

void PrintTo(const BadCommandLine& c, std::ostream* os) {
    for (const std::string& word : c.words) {
        *os << word << ' ';
    }
}

class BadOptions : public testing::TestWithParam<BadCommandLine> {};

TEST_P(BadOptions, AreAUsageError) {
    try {
        parse(GetParam().words);
        // Reached only if parse() did not throw. An exception of another type is not caught here,
        // and GoogleTest reports it as a failure of the case.
        FAIL() << "accepted";
    } catch (const UsageError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

// Besides malformed words, the table holds options that are valid alone but clash together: two
// ways of naming the device, --grab on an event script, an axis flag or an output path with
// --calibrate, and two actions at once. "-d" lacks its value altogether, while "--output=" gives
// an empty one, and the two get different messages.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    testing::Values(BadCommandLine{{"--frobnicate"}, "unknown option '--frobnicate'"},
                    BadCommandLine{{"-d"}, "-d needs a value"},
                    BadCommandLine{{"POINT"}, "unexpected argument 'POINT'"},
                    BadCommandLine{{"-"}, "unexpected argument '-'"},
                    BadCommandLine{{"--grab=yes"}, "--grab takes no value"},
                    BadCommandLine{{"-d", "/dev/x", "-n", "Panel"}, "choose the device once"},
                    BadCommandLine{{"--events", "s", "-d", "/dev/x"}, "choose the device once"},
                    BadCommandLine{{"--events", "s", "--grab"}, "--grab needs a real device"},
                    BadCommandLine{{"--output="}, "--output needs a path"},
                    BadCommandLine{{"--calibrate", "--swap-xy"}, "--calibrate measures"},
                    BadCommandLine{{"--calibrate", "-o", "P"}, "--calibrate measures"},
                    BadCommandLine{{"--list", "--version"}, "exclude each other"}),
    tp::test::CaseName());

} // namespace
} // namespace pointd
