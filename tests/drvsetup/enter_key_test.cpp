#include "drvsetup/enter_key.hpp"

#include <gtest/gtest.h>

#include <string>

namespace drvsetup {
namespace {

constexpr int ctrl_c = 3;

// Feeds `keys` and says where the wait ended: the verdict and how many bytes
// it took; `ignored` and the whole length when nothing ended it.
std::pair<KeyVerdict, std::size_t> wait_on(KeySource source, std::string_view keys) {
    // Fed bytes lie between 0 and 255, so -1 matches none of them and switches the break key off.
    EnterKeyFilter filter(source, source == KeySource::terminal ? ctrl_c : -1);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Where char is signed, byte 255 would otherwise arrive as -1, the value for no break key.
        const KeyVerdict verdict = filter.feed(static_cast<unsigned char>(keys[i]));
        if (verdict != KeyVerdict::ignored) {
            return {verdict, i + 1};
        }
    }
    return {KeyVerdict::ignored, keys.size()};
}

struct KeyCase {
    const char* what;
    KeySource source;
    std::string keys;
    KeyVerdict verdict;
    // Counts the ending byte too: four arrow sequences of three bytes and the final CR make 13.
    std::size_t taken;
};

constexpr auto term = KeySource::terminal;
constexpr auto stream = KeySource::stream;

const KeyCase key_cases[] = {
    {"Enter", term, "\r", KeyVerdict::enter, 1},
    {"other keys first", term, "ab 1\x7f\t\r", KeyVerdict::enter, 7},
    {"LF is no Enter on a terminal", term, "\n\n", KeyVerdict::ignored, 2},
    {"LF is Enter on a stream", stream, "x\n", KeyVerdict::enter, 2},
    {"CR is Enter on a stream", stream, "x\r", KeyVerdict::enter, 2},
    {"arrow keys", term, "\x1b[A\x1b[B\x1bOC\x1bOD\r", KeyVerdict::enter, 13},
    {"a keypad Enter sequence is ignored whole", term, "\x1bOM", KeyVerdict::ignored, 3},
    {"a sequence with parameters", term, "\x1b[1;5A\x1b[13~\r", KeyVerdict::enter, 12},
    {"Alt and a key", term, "\x1bx\r", KeyVerdict::enter, 3},
    {"Escape then Enter", term, "\x1b\r", KeyVerdict::enter, 2},
    {"Escape twice then an arrow", term, "\x1b\x1b[A\r", KeyVerdict::enter, 5},
    {"a control byte cuts a sequence short", term, "\x1b[1\r", KeyVerdict::enter, 4},
    {"the break key", term, "ab\x03\r", KeyVerdict::break_key, 3},
    {"the break key inside a sequence", term, "\x1b[\x03", KeyVerdict::break_key, 3},
    {"byte 3 is no break key on a stream", stream, "\x03\n", KeyVerdict::enter, 2},
    {"Ctrl+D and Ctrl+Z are keys", term, "\x04\x1a\r", KeyVerdict::enter, 3},
};

// Uses EXPECT with the row's title, so one failing row does not hide those after it.
TEST(EnterKeyFilter, EndsTheWaitOnEnterOnly) {
    for (const KeyCase& c : key_cases) {
        const auto [verdict, taken] = wait_on(c.source, c.keys);
        EXPECT_EQ(verdict, c.verdict) << c.what;
        EXPECT_EQ(taken, c.taken) << c.what;
    }
}

TEST(EnterKeyFilter, TheEndOfInputIsEnterOnAStreamAndAHangUpOnATerminal) {
    EXPECT_EQ(EnterKeyFilter(stream, -1).end_of_input(), KeyVerdict::enter);
    EXPECT_EQ(EnterKeyFilter(term, ctrl_c).end_of_input(), KeyVerdict::hang_up);
}

// Byte 3 is passed over like another key, and the same filter still ends on CR, byte 13.
TEST(EnterKeyFilter, ATerminalWithoutBreakKeyTakesByte3AsAKey) {
    EnterKeyFilter filter(term, -1);
    EXPECT_EQ(filter.feed(3), KeyVerdict::ignored);
    EXPECT_EQ(filter.feed(13), KeyVerdict::enter);
}

} // namespace
} // namespace drvsetup
