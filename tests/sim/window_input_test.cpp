// What the user's window sends in --interactive, as data: touch keys, mouse
// clicks in and out of the screen, other keys for the terminal, and a mouse
// report cut in two by the read.

#include "tools/sim/user_window.hpp"

#include <gtest/gtest.h>

namespace tp::sim {
namespace {

TEST(WindowInput, KeysClicksAndTheRest) {
    std::string pending;
    const auto inputs =
        parse_window_input(pending, "1a\x1b[<0;62;14M\x1b[<0;62;14m\x03q\x1b[<0;10;30M\x1b[A");
    ASSERT_EQ(inputs.size(), 6u);
    EXPECT_EQ(inputs[0].kind, WindowInput::Kind::key_touch);
    EXPECT_EQ(inputs[0].key, '1');
    EXPECT_EQ(inputs[1].key, 'A');
    EXPECT_EQ(inputs[1].cell.column, 35);
    EXPECT_EQ(inputs[1].cell.row, 21);
    EXPECT_EQ(inputs[2].kind, WindowInput::Kind::down);
    EXPECT_EQ(inputs[2].cell.column, 62);
    EXPECT_EQ(inputs[2].cell.row, 14);
    EXPECT_EQ(inputs[3].kind, WindowInput::Kind::up);
    EXPECT_EQ(inputs[4].kind, WindowInput::Kind::keyboard);
    EXPECT_EQ(inputs[4].bytes, "\x03");
    EXPECT_EQ(inputs[5].bytes, "q");
    EXPECT_TRUE(pending.empty());
}

TEST(WindowInput, AReportCutInTwoWaitsForItsRest) {
    std::string pending;
    EXPECT_TRUE(parse_window_input(pending, "\x1b[<0;5").empty());
    const auto inputs = parse_window_input(pending, ";7M");
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, WindowInput::Kind::down);
    EXPECT_EQ(inputs[0].cell.column, 5);
    EXPECT_EQ(inputs[0].cell.row, 7);
}

} // namespace
} // namespace tp::sim
