// TOUCHPANEL_STOP_WAIT's value: whole seconds from 1 to 86400, a day, both
// ends included; anything else is one warning and no limit.

#include "touchpanel/stop_wait.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace tp {
namespace {

// One row of the table, with three outcomes told apart by two fields: a limit (`seconds` set), no
// limit without a word (`seconds` empty, `warned` false), and a refusal (`seconds` empty, `warned`
// true).
struct StopWaitValue {
    const char* name;
    const char* value; // nullptr: unset
    std::optional<long> seconds;
    bool warned;
};

// GoogleTest finds this by argument-dependent lookup and names the row in a failure; without it
// the struct would be printed as raw bytes.
void PrintTo(const StopWaitValue& c, std::ostream* out) {
    *out << c.name;
}

class StopWaitParse : public ::testing::TestWithParam<StopWaitValue> {};

TEST_P(StopWaitParse, TakesWholeSecondsFromOneToADay) {
    const StopWaitValue& c = GetParam();
    // The null pointer has to become an empty optional here, since a `std::string` must not be
    // built from one. "Unset" and "Empty" thus reach the parser as different inputs.
    const StopWait wait =
        parse_stop_wait(c.value != nullptr ? std::optional<std::string>(c.value) : std::nullopt);
    // An assertion, not an expectation: it ends the test when only one side has a value, so
    // `wait.limit` is never dereferenced empty below.
    ASSERT_EQ(wait.limit.has_value(), c.seconds.has_value());
    if (c.seconds) {
        EXPECT_EQ(wait.limit->count(), *c.seconds);
    }
    if (!c.warned) {
        EXPECT_EQ(wait.warning, "");
        return;
    }
    // Appending `c.value` needs a row with `warned` true to have a non-null value; "Unset", the
    // one null row, has returned above.
    EXPECT_EQ(wait.warning,
              std::string("TOUCHPANEL_STOP_WAIT=") + c.value +
                  " is not a number of seconds from 1 to 86400: the stop waits for a key only");
}

// Length counts as well as value: "00060" has five characters and gives 60, while "0000001" is
// refused although its digits amount to 1.
INSTANTIATE_TEST_SUITE_P(
    StopWait, StopWaitParse,
    ::testing::Values(StopWaitValue{"Unset", nullptr, std::nullopt, false},
                      StopWaitValue{"Empty", "", std::nullopt, false},
                      StopWaitValue{"OneSecond", "1", 1, false},
                      StopWaitValue{"LeadingZero", "05", 5, false},
                      StopWaitValue{"FiveCharacters", "00060", 60, false},
                      StopWaitValue{"ADay", "86400", 86400, false},
                      StopWaitValue{"ADayAndASecond", "86401", std::nullopt, true},
                      StopWaitValue{"Zero", "0", std::nullopt, true},
                      StopWaitValue{"ZerosOnly", "00000", std::nullopt, true},
                      StopWaitValue{"SixDigits", "100000", std::nullopt, true},
                      StopWaitValue{"ZerosBeforeOne", "0000001", std::nullopt, true},
                      StopWaitValue{"Overflow", "99999999999999999999", std::nullopt, true},
                      StopWaitValue{"Negative", "-5", std::nullopt, true},
                      StopWaitValue{"Plus", "+5", std::nullopt, true},
                      StopWaitValue{"Space", " 5", std::nullopt, true},
                      StopWaitValue{"TrailingSpace", "5 ", std::nullopt, true},
                      StopWaitValue{"OnlyASpace", " ", std::nullopt, true},
                      StopWaitValue{"AUnit", "1m", std::nullopt, true},
                      StopWaitValue{"Junk", "soon", std::nullopt, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace tp
