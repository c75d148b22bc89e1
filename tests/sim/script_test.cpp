// The script format as data: each step's form, its defaults and time limits,
// and the errors a bad script gets (with its line, its text escaped).

#include "tools/sim/script.hpp"

#include <gtest/gtest.h>

namespace tp::sim {
namespace {

using namespace std::chrono_literals;

// Parses a script that should be good. An error is recorded as a test failure with its line and
// message, and the empty list returned then lets the caller's check of the size end the test
// before it indexes a step.
std::vector<Step> steps_of(std::string_view text) {
    auto parsed = parse_script(text);
    if (const auto* error = std::get_if<ScriptError>(&parsed)) {
        ADD_FAILURE() << "line " << error->line << ": " << error->message;
        return {};
    }
    return std::get<std::vector<Step>>(parsed);
}

// One line for each form a step can take. The checks below go by index, so a step added in the
// middle shifts all that follow.
TEST(Script, EachStepAsWritten) {
    const std::vector<Step> steps = steps_of("# a comment, then a blank line\n"
                                             "\n"
                                             "expect-screen 23 \"HOW MANY BAGS\"      # row 23\n"
                                             "expect-screen \"Welcome.\" within 2s\n"
                                             "touch 1\n"
                                             "touch a\n"
                                             "touch-at 035 021\n"
                                             "expect-host \"1\"\n"
                                             "expect-from-host \"SCR1\" within 500ms\n"
                                             "send-host \"SCR1\"\n"
                                             "send-host-bytes \"text\\r\\n\\x04\"\n"
                                             "send-aux \"TEMP+21C\"\n"
                                             "wait 500ms\n"
                                             "expect-beep\n"
                                             "break\n"
                                             "expect-stop 57\n"
                                             "expect-stop break\n"
                                             "expect-stop\r\n");
    ASSERT_EQ(steps.size(), 16u);
    EXPECT_EQ(steps[0].kind, StepKind::expect_screen);
    EXPECT_EQ(steps[0].row, 23);
    EXPECT_EQ(steps[0].text, "HOW MANY BAGS");
    EXPECT_EQ(steps[0].line, 3);
    // The source is kept as written, with the blanks and the comment behind the step, so that a
    // report can quote the line.
    EXPECT_EQ(steps[0].source, "expect-screen 23 \"HOW MANY BAGS\"      # row 23");
    // 10 seconds is the limit where neither the step nor a time-limit line sets one.
    EXPECT_EQ(steps[0].limit, 10s);
    // Row 0 stands for a step that names no row; real rows count from 1.
    EXPECT_EQ(steps[1].row, 0);
    EXPECT_EQ(steps[1].limit, 2s);
    EXPECT_EQ(steps[2].key, '1');
    // Keys are taken in either case and kept as capitals.
    EXPECT_EQ(steps[3].key, 'A');
    EXPECT_EQ(steps[4].kind, StepKind::touch_at);
    // The leading zero does not make the number octal: 035 is 35, not 29.
    EXPECT_EQ(steps[4].column, 35);
    EXPECT_EQ(steps[4].row, 21);
    EXPECT_EQ(steps[5].kind, StepKind::expect_host);
    EXPECT_EQ(steps[6].kind, StepKind::expect_from_host);
    EXPECT_EQ(steps[6].limit, 500ms);
    EXPECT_EQ(steps[7].text, "SCR1");
    // A plain send-host keeps just its text here, with no line end added by the parser.
    EXPECT_EQ(steps[8].text, "text\r\n\x04");
    // The escapes are resolved while parsing, so the step holds the real bytes: CR, LF and byte 4.
    EXPECT_EQ(steps[9].kind, StepKind::send_aux);
    EXPECT_EQ(steps[10].kind, StepKind::wait);
    EXPECT_EQ(steps[10].limit, 500ms);
    EXPECT_EQ(steps[11].kind, StepKind::expect_beep);
    EXPECT_EQ(steps[12].kind, StepKind::press_break);
    // The word after expect-stop picks the kind: a number is a fault with that code, "break" is
    // the break key, and nothing accepts any stop. The last line ends in CR LF, and the CR must
    // not be read as a word.
    EXPECT_EQ(steps[13].stop, StopKind::fault);
    EXPECT_EQ(steps[13].fault_code, 57);
    EXPECT_EQ(steps[14].stop, StopKind::break_key);
    EXPECT_EQ(steps[15].stop, StopKind::any);
}

TEST(Script, TheStepsThatMakeFaultsAndTheirChecks) {
    // These steps take no text: a key, a port, a time limit or nothing follows the name.
    const std::vector<Step> steps = steps_of("expect-drawn a\n"
                                             "expect-nothing-from-host within 2s\n"
                                             "expect-nothing-from-host\n"
                                             "hang-up-host\n"
                                             "hang-up-aux\n"
                                             "line-error host\n"
                                             "line-error aux  # a break\n"
                                             "close-point\n");
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].kind, StepKind::expect_drawn);
    EXPECT_EQ(steps[0].key, 'A');
    EXPECT_EQ(steps[1].kind, StepKind::expect_nothing_from_host);
    EXPECT_EQ(steps[1].limit, 2s);
    EXPECT_EQ(steps[2].limit, 10s) << "the default time limit is how long nothing may come";
    EXPECT_EQ(steps[3].kind, StepKind::hang_up_host);
    EXPECT_EQ(steps[4].kind, StepKind::hang_up_aux);
    EXPECT_EQ(steps[5].kind, StepKind::line_error);
    EXPECT_EQ(steps[5].port, Port::host);
    EXPECT_EQ(steps[6].port, Port::aux);
    EXPECT_EQ(steps[7].kind, StepKind::close_point);
    // A step that can go on until its time limit counts as waiting; one that acts at once does
    // not.
    EXPECT_TRUE(waits(StepKind::expect_drawn));
    EXPECT_FALSE(waits(StepKind::line_error));
}

// A time-limit line makes no step, so five lines give four steps. It holds from its place onward
// and leaves the step before it at 10s. A `within` counts for its own step only: the one after it
// is back at 30s.
TEST(Script, TimeLimitSetsTheDefaultForTheStepsAfterIt) {
    const std::vector<Step> steps =
        steps_of("expect-host \"a\"\ntime-limit 30s\nexpect-host \"b\"\n"
                 "touch 5 within 1s\nexpect-stop\n");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].limit, 10s);
    EXPECT_EQ(steps[1].limit, 30s);
    EXPECT_EQ(steps[2].limit, 1s);
    EXPECT_EQ(steps[3].limit, 30s);
}

// Two layers of escapes are at work: the C++ literal hands the parser \" and \\, which the parser
// turns into a quote and a backslash. A hash between the quotes starts no comment, and hex digits
// may be capitals.
TEST(Script, TextsKeepQuotesHashesAndEscapes) {
    const std::vector<Step> steps =
        steps_of("send-host \"say \\\"hi\\\" # not a comment \\\\ \\x1B\"\n");
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].text, "say \"hi\" # not a comment \\ \x1b");
}

// The helper also returns an empty list for a script that does not parse, but it records a failure
// then, so this cannot pass by mistake.
TEST(Script, AnEmptyScriptHasNoSteps) {
    EXPECT_TRUE(steps_of("# nothing\n\n").empty());
}

struct BadCase {
    const char* name;
    const char* text;
    int line;
    // A part of the message is enough, so the wording around it may change.
    const char* message;
};

class BadScript : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadScript, IsRefusedWithItsLine) {
    const BadCase& bad = GetParam();
    auto parsed = parse_script(bad.text);
    const auto* error = std::get_if<ScriptError>(&parsed);
    // An assertion that ends the test, because the pointer is null when the script was taken as
    // good and the next lines read through it.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, bad.line);
    EXPECT_NE(error->message.find(bad.message), std::string::npos) << error->message;
}

// The number cases stand just past a limit: row 26 of 25, fault code 256 of 255. UnknownStep has a
// good line first, to show that the error carries the line of the bad one. In ControlBytesEscaped
// the script holds a real escape byte, and the message must hold the four characters \x1b in its
// place.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadScript,
    ::testing::Values(
        BadCase{"UnknownStep", "wait 1s\nfrobnicate 3\n", 2, "unknown step \"frobnicate\""},
        BadCase{"ControlBytesEscaped", "\x1b[2Jbad\n", 1, "unknown step \"\\x1b[2Jbad\""},
        BadCase{"UnclosedText", "expect-host \"1\n", 1, "closing quote"},
        BadCase{"BrokenEscape", "send-host \"\\q\"\n", 1, "backslash"},
        BadCase{"ShortHexEscape", "send-host \"\\x4\"\n", 1, "backslash"},
        BadCase{"TextNotQuoted", "expect-host 1\n", 1, "double-quoted text"},
        BadCase{"RowOutOfRange", "expect-screen 26 \"x\"\n", 1, "row (1-25)"},
        BadCase{"NoSuchKey", "touch 7\n", 1, "touch takes a key"},
        BadCase{"TwoKeys", "touch 12\n", 1, "touch takes a key"},
        BadCase{"TouchAtOneNumber", "touch-at 35\n", 1, "a column and a row"},
        BadCase{"TouchAtTooBig", "touch-at 1000 5\n", 1, "a column and a row"},
        BadCase{"FaultCodeOutOfRange", "expect-stop 256\n", 1, "fault code (1-255)"},
        BadCase{"DurationWithoutUnit", "wait 500\n", 1, "no duration"},
        BadCase{"DurationTooLong", "wait 3601s\n", 1, "no duration"},
        BadCase{"NegativeDuration", "wait -1s\n", 1, "no duration"},
        BadCase{"WaitWithoutDuration", "wait\n", 1, "wait takes a duration"},
        BadCase{"WithinOnASend", "send-aux \"TEMP+21C\" within 1s\n", 1, "unexpected \"within\""},
        BadCase{"WithinWithoutDuration", "expect-host \"1\" within\n", 1,
                "within takes a duration"},
        BadCase{"WordsAfterTheStep", "expect-beep now\n", 1, "unexpected \"now\""},
        BadCase{"TimeLimitWithoutDuration", "time-limit\n", 1, "time-limit takes one duration"},
        BadCase{"StepStartsWithText", "\"SCR1\"\n", 1, "begins with its name"},
        BadCase{"LineErrorWithoutPort", "line-error\n", 1, "line-error takes a port: host or aux"},
        BadCase{"LineErrorOnNoSuchPort", "line-error modem\n", 1, "line-error takes a port"},
        BadCase{"ExpectDrawnBetweenTheKeys", "expect-drawn X\n", 1, "expect-drawn takes a key"},
        BadCase{"WithinOnAHangUp", "hang-up-host within 1s\n", 1, "unexpected \"within\""},
        BadCase{"WordsAfterClosePoint", "close-point now\n", 1, "unexpected \"now\""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace tp::sim
