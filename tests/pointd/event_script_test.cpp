/*
 * Checks the parser that turns one script line into a variant: an event, a wait, a declaration or
 * nothing. std::get throws when a line was taken for another kind, so kind and content are tested
 * together. Declarations are then applied in turn to one DeviceCapabilities, which has to yield a
 * touch geometry, and malformed lines run as separate cases that must throw ScriptError.
 */
#include "pointd/event_script.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;

TEST(EventScript, ReadsEventsByTheirKernelNames) {
    EXPECT_EQ(std::get<InputEvent>(parse_script_line("EV_ABS ABS_MT_POSITION_X -12")),
              (InputEvent{EV_ABS, ABS_MT_POSITION_X, -12}));
    // Leading blanks, a tab as separator and a trailing comment make no difference.
    EXPECT_EQ(std::get<InputEvent>(parse_script_line("  EV_KEY\tBTN_TOUCH 1  # down")),
              (InputEvent{EV_KEY, BTN_TOUCH, 1}));
    // A SYN_REPORT without a value reads as 0, whereas an EV_ABS line without one is among the
    // refused cases below.
    EXPECT_EQ(std::get<InputEvent>(parse_script_line("EV_SYN SYN_REPORT")),
              (InputEvent{EV_SYN, SYN_REPORT, 0}));
    // A carriage return left over from a CRLF line ending is ignored.
    EXPECT_EQ(std::get<InputEvent>(parse_script_line("EV_SYN SYN_DROPPED 0\r")),
              (InputEvent{EV_SYN, SYN_DROPPED, 0}));
}

TEST(EventScript, ReadsDeclarationsWaitsAndComments) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_script_line("")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parse_script_line("   # only a comment")));
    EXPECT_EQ(std::get<ScriptWait>(parse_script_line("wait 250")).duration, 250ms);
    // Blanks around the name and the comment are cut off, but the double space inside it is kept.
    EXPECT_EQ(std::get<ScriptName>(parse_script_line("name  My  panel 2 # usb")).name,
              "My  panel 2");
    const auto axis = std::get<ScriptAxis>(parse_script_line("abs ABS_Y -5 4095"));
    EXPECT_EQ(axis.code, ABS_Y);
    EXPECT_EQ(axis.range, (AxisRange{-5, 4095}));
    EXPECT_EQ(std::get<ScriptKey>(parse_script_line("key BTN_TOUCH")).code, BTN_TOUCH);
}

TEST(EventScript, DeclarationsDescribeTheDevice) {
    DeviceCapabilities caps;
    for (const char* line :
         {"name Panel", "abs ABS_MT_SLOT 0 9", "abs ABS_MT_TRACKING_ID 0 65535",
          "abs ABS_MT_POSITION_X 0 1023", "abs ABS_MT_POSITION_Y 0 767", "EV_KEY BTN_TOUCH 1"}) {
        // The list ends with an event, which must pass through here without an error and without
        // changing `caps`.
        declare(caps, parse_script_line(line));
    }
    EXPECT_EQ(caps.name, "Panel");
    EXPECT_FALSE(caps.btn_touch); // an event declares nothing
    const auto geometry = touch_geometry(caps);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->protocol, TouchProtocol::multitouch_slots);
    EXPECT_EQ(geometry->slots, 10);
    EXPECT_EQ(geometry->x, (AxisRange{0, 1023}));
}

class BadScriptLine : public testing::TestWithParam<const char*> {};

TEST_P(BadScriptLine, IsRefused) {
    EXPECT_THROW(parse_script_line(GetParam()), ScriptError) << GetParam();
}

// The cases cover unknown types and codes, missing or surplus fields, a code of the wrong type for
// its declaration, and numbers that are malformed or out of range: 99999999999 does not fit an
// event's 32-bit value, and 60001 is too long a wait.
INSTANTIATE_TEST_SUITE_P(Cases, BadScriptLine,
                         testing::Values("EV_FOO ABS_X 1", "EV_ABS ABS_Q 1", "EV_ABS ABS_X",
                                         "EV_ABS ABS_X 1 2", "EV_KEY BTN_TOUCH one",
                                         "EV_ABS ABS_X 99999999999", "abs ABS_X 0",
                                         "abs BTN_TOUCH 0 1", "key ABS_X", "wait", "wait -1",
                                         "wait 60001", "name", "tap 3 4"),
                         tp::test::CaseName());

} // namespace
} // namespace pointd
