// The terminal's command line: --help and --version alone answer and touch
// nothing; any other arguments are ignored with a warning, and the terminal
// runs as it always does.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <unistd.h>

namespace tp::e2e {
namespace {

struct OptionCase {
    const char* name;
    const char* argument;
    const char* out_pattern;
};

void PrintTo(const OptionCase& c, std::ostream* out) {
    *out << c.name;
}

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, PrintTheirTextAndTouchNoPortPointOrConsole) {
    const OptionCase& c = GetParam();
    Rig rig;
    const std::string host_before = rig.host.settings();
    const std::string auxiliary_before = rig.auxiliary.settings();
    // POINT is a FIFO without a writer: opening it would wait for ever.
    rig.launch({}, std::string(c.argument) + " >out 2>err");
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_TRUE(std::regex_match(rig.file("out"), std::regex(c.out_pattern))) << rig.file("out");
    EXPECT_EQ(rig.file("err"), "");
    EXPECT_EQ(rig.host.settings(), host_before);
    EXPECT_EQ(rig.auxiliary.settings(), auxiliary_before);
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.pane.modes(), Tmux::fresh_modes);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    ::testing::Values(
        OptionCase{
            "Help", "--help",
            R"(usage: touchpanel \| --check \| --help \| --version\n(.*\n)*.*TOUCHPANEL_COM1(.*\n)*)"
            R"(.*TOUCHPANEL_STOP_WAIT(.*\n)*.*TOUCHPANEL_TRACE(.*\n)*.*POINT(.*\n)*)"
            R"(Exit status: 0 after every stop.*\n)"},
        OptionCase{"Version", "--version", R"(touchpanel [0-9]+\.[0-9]+\.[0-9]+\n)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CommandLine, OtherArgumentsAreIgnoredWithAWarning) {
    Rig rig;
    ::unlink(rig.point_path.c_str());
    // Standard input away from the console: the stop ends without a key.
    rig.launch({}, "--help --version </dev/null 2>err");
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    // The terminal ran: its start-up found no POINT.
    EXPECT_EQ(rig.pane.row(1), "ERROR 53 AT LINE 20") << rig.pane.dump();
    const std::string err = rig.file("err");
    EXPECT_TRUE(err.starts_with(
        "touchpanel: arguments ignored (the terminal takes none): --help --version\n"))
        << err;
}

} // namespace
} // namespace tp::e2e
