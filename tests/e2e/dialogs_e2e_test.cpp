// The two dialogs end to end: the prompt with a key answered on the touch
// panel, the text pass-through with its acknowledge button, nested text
// conversations and the stop past their bound.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tp::e2e {
namespace {

bool screen_shown(const Rig& rig, const std::string& name) {
    return rig.pane.wait_for([&](const Screen& rows) { return rows[24].ends_with(" " + name); });
}

constexpr const char* acknowledge_touch = "T 035 021";

// The Overview's exchange: "SCR1" with its prompt, a key on the full keypad,
// then "SCR2" and "SCR4".
TEST(Dialogs, PromptAnsweredOnTheKeypadThenTheNextScreens) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    // The prompt may come right behind the command: it is read before the
    // screen is drawn.
    rig.host.write("SCR1\rPLEASE CHOOSE A PRODUCT\r");
    ASSERT_TRUE(rig.pane.wait_for_row(23, "PLEASE CHOOSE A PRODUCT")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    const Screen prompt = rig.pane.screen();
    EXPECT_TRUE(prompt[24].ends_with(" SCR1")) << rig.pane.dump();
    EXPECT_NE(prompt[1].find("PLEASE ANSWER"), std::string::npos) << rig.pane.dump();
    EXPECT_EQ(rig.pane.cursor(), (std::pair{24, 1}));
    EXPECT_FALSE(rig.pane.bell_seen());
    EXPECT_EQ(rig.host.read_for(20ms), "");

    // The panel released, then a touch in the cell of key "1".
    rig.touch("0");
    rig.touch("T 005 007");
    ASSERT_TRUE(rig.host.read_until("1\r")) << rig.host.received();
    EXPECT_EQ(rig.host.received(), "1\r");
    EXPECT_TRUE(rig.pane.wait_for_bell());

    rig.host.write("SCR2\r");
    ASSERT_TRUE(screen_shown(rig, "SCR2")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("SCR4\r");
    ASSERT_TRUE(screen_shown(rig, "SCR4")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.pop_calls(), (std::vector<std::string>{"SCR1", "SCR2", "SCR4"}));
    EXPECT_EQ(rig.host.read_for(20ms), "1\r");
}

struct UtilityCursor {
    const char* name;
    const char* draws; // what the stand-in utility writes (printf format)
    std::vector<std::pair<int, std::string>> rows;
    std::pair<int, int> cursor;
};

// Names the case in test listings.
void PrintTo(const UtilityCursor& c, std::ostream* out) {
    *out << c.name;
}

class PromptBehindTheUtility : public ::testing::TestWithParam<UtilityCursor> {};

// The prompt starts where the utility left the cursor, as the terminal finds
// it by asking the real terminal, and ends with a line end.
TEST_P(PromptBehindTheUtility, StartsWhereTheCursorWasLeft) {
    const UtilityCursor& c = GetParam();
    Rig rig;
    rig.use_pop_script(std::string("printf '") + c.draws + "'");
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR1\rANSWER\r");
    ASSERT_TRUE(rig.pane.wait_for_text("ANSWER")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    const Screen rows = rig.pane.screen();
    for (const auto& [row, text] : c.rows) {
        EXPECT_EQ(rows[static_cast<std::size_t>(row - 1)], text) << "row " << row << "\n"
                                                                 << rig.pane.dump();
    }
    EXPECT_EQ(rig.pane.cursor(), c.cursor);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, PromptBehindTheUtility,
    ::testing::Values(
        // The utility starts at row 23, column 1.
        UtilityCursor{"LeftAlone", "", {{23, "ANSWER"}}, {24, 1}},
        UtilityCursor{"Moved", "\\033[10;5H", {{10, "    ANSWER"}, {23, ""}}, {11, 1}},
        // From row 25 an end of line comes first, and the prompt's own line
        // end on row 24 scrolls once more; row 25 keeps what was drawn.
        UtilityCursor{"OnRow25",
                      "\\033[1;1HFIRST\\033[3;1HTHIRD\\033[25;1HBOTTOM\\033[25;1H",
                      {{1, "THIRD"}, {23, "ANSWER"}, {24, ""}, {25, "BOTTOM"}},
                      {24, 1}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One text conversation as the host sees it, and what the operator sees.
TEST(Dialogs, TextPassedThroughAcknowledgedThenTheKeypad) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR3\r");
    ASSERT_TRUE(rig.host.read_until("READY\r")) << rig.host.received();
    ASSERT_TRUE(screen_shown(rig, "SCR3")) << rig.pane.dump();

    // Chunks, each sent once the terminal has taken the one before.
    struct Chunk {
        const char* bytes;
        int row;
        const char* shows;
    };
    const Chunk chunks[] = {
        {"\rAB\r\nCD", 3, "CD"},   // the line feed goes, the return is a line end
        {"\n\x04", 3, "CD\u2666"}, // a line feed first: the EOT is only a glyph
        {"XYZ\x04", 3, "CD\u2666XYZ\u2666"},
    };
    for (const Chunk& chunk : chunks) {
        rig.host.write(chunk.bytes);
        ASSERT_TRUE(rig.pane.wait_for_row(chunk.row, chunk.shows)) << rig.pane.dump();
        ASSERT_TRUE(rig.wait_blocked());
    }
    EXPECT_EQ(rig.pane.row(2), "AB");
    EXPECT_EQ(rig.host.received(), "READY\r");
    // EOT alone after a pause ends the text; the acknowledge button waits
    // for the panel to be released, then says READY again.
    rig.host.write("\x04");
    rig.touch("0");
    ASSERT_TRUE(rig.host.read_until("READY\rREADY\r")) << rig.host.received();
    ASSERT_TRUE(rig.wait_blocked());
    rig.pane.clear_bell();

    // Every report is shown from row 1, column 2, over what stood there.
    rig.touch("T 005 007");
    ASSERT_TRUE(rig.pane.wait_for_row(1, " T 005 007")) << rig.pane.dump();
    rig.touch("0");
    ASSERT_TRUE(rig.pane.wait_for_row(1, " 0 005 007")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_FALSE(rig.pane.bell_seen());
    EXPECT_EQ(rig.host.received(), "READY\rREADY\r");
    rig.touch(acknowledge_touch);
    ASSERT_TRUE(rig.host.read_until("A\r")) << rig.host.received();
    EXPECT_EQ(rig.host.received(), "READY\rREADY\rA\r");
    EXPECT_TRUE(rig.pane.wait_for_bell());
    EXPECT_EQ(rig.pane.row(1), " T 035 021");
    EXPECT_EQ(rig.pane.row(3), "CD\u2666XYZ\u2666");

    // The next command is read and dispatched at once; the keypad follows.
    rig.host.write("SCR4\r");
    ASSERT_TRUE(screen_shown(rig, "SCR4")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    rig.touch("0");
    rig.touch("T 060 021");
    ASSERT_TRUE(rig.host.read_until("A\r9\r")) << rig.host.received();
    rig.host.write("SCR0\r");
    ASSERT_TRUE(screen_shown(rig, "SCR0")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(rig.host.received(), "READY\rREADY\rA\r9\r");
    EXPECT_EQ(rig.pop_calls(), (std::vector<std::string>{"SCR3", "SCR4", "SCR0"}));
}

TEST(Dialogs, TextReachingRow24ScrollsAboveTheBottomRow) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR3\r");
    ASSERT_TRUE(rig.host.read_until("READY\r")) << rig.host.received();
    ASSERT_TRUE(screen_shown(rig, "SCR3")) << rig.pane.dump();
    const std::string bottom = rig.pane.row(25);
    ASSERT_TRUE(rig.wait_blocked());
    // Thirty lines from row 1, in chunks short enough to fit any row.
    const auto label = [](int line) {
        std::string text = line < 10 ? "L0" : "L";
        text += std::to_string(line);
        return text;
    };
    for (int first : {1, 16}) {
        std::string chunk;
        for (int line = first; line < first + 15; ++line) {
            chunk += label(line);
            chunk += '\r';
        }
        rig.host.write(chunk);
        ASSERT_TRUE(rig.pane.wait_for_text(label(first + 14))) << rig.pane.dump();
        ASSERT_TRUE(rig.wait_blocked());
    }
    // Seven scrolls of rows 1 to 24; row 25 keeps what the utility drew.
    const Screen rows = rig.pane.screen();
    for (int row = 1; row <= 23; ++row) {
        const int line = row + 7;
        EXPECT_TRUE(rows[static_cast<std::size_t>(row - 1)].starts_with(label(line)))
            << "row " << row << "\n"
            << rig.pane.dump();
    }
    EXPECT_EQ(rig.pane.cursor(), (std::pair{24, 1}));
    EXPECT_EQ(rows[24], bottom);
}

TEST(Dialogs, EotWithTextBehindItEndsThePassThroughAndLosesTheText) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR3\r");
    ASSERT_TRUE(rig.host.read_until("READY\r")) << rig.host.received();
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("\x04SCR4\r");
    rig.touch("0");
    ASSERT_TRUE(rig.host.read_until("READY\rREADY\r")) << rig.host.received();
    rig.touch(acknowledge_touch);
    ASSERT_TRUE(rig.host.read_until("A\r")) << rig.host.received();
    // The SCR4 behind the EOT went with it: the terminal waits for a command.
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("SCR5\r");
    ASSERT_TRUE(screen_shown(rig, "SCR5")) << rig.pane.dump();
    EXPECT_EQ(rig.pop_calls(), (std::vector<std::string>{"SCR3", "SCR5"}));
}

// Answers nested text conversations as a host would: EOT after each first
// READY (the terminal polls for text by then), the next command after each
// "A".
class TextHost {
  public:
    TextHost(Rig& rig, std::function<std::string(int)> next_command)
        : m_rig(rig), m_next_command(std::move(next_command)) {}

    // Reads what arrives within `window` and answers it; returns the number
    // of "A" lines so far.
    int pump(std::chrono::milliseconds window) {
        const std::string& received = m_rig.host.read_some(window);
        std::size_t at = 0;
        while ((at = received.find('\r', m_scanned)) != std::string::npos) {
            const std::string line = received.substr(m_scanned, at - m_scanned);
            m_scanned = at + 1;
            if (line == "READY" && ++m_readies % 2 == 1) {
                m_rig.host.write("\x04");
            } else if (line == "A") {
                m_rig.host.write(m_next_command(++m_acknowledged) + "\r");
            }
        }
        return m_acknowledged;
    }

  private:
    Rig& m_rig;
    std::function<std::string(int)> m_next_command;
    std::size_t m_scanned = 0;
    int m_readies = 0;
    int m_acknowledged = 0;
};

TEST(Dialogs, NestedTextConversationsReturnThroughEveryLevel) {
    Rig rig;
    rig.use_recording_pop();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    constexpr int levels = 4;
    for (int i = 0; i < levels; ++i) {
        rig.touch("0");
        rig.touch(acknowledge_touch);
    }
    TextHost host(
        rig, [](int count) { return count < levels ? std::string("SCR3") : std::string("SCR4"); });
    rig.host.write("SCR3\r");
    const auto end = Clock::now() + deadline;
    while (rig.pop_calls().size() < levels + 1 && Clock::now() < end) {
        host.pump(20ms);
    }
    EXPECT_EQ(host.pump(0ms), levels);
    ASSERT_TRUE(screen_shown(rig, "SCR4")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    // Every level returned without more: the keypad left behind runs once.
    rig.touch("0");
    rig.touch("T 005 012");
    ASSERT_TRUE(rig.host.read_until("A\r4\r")) << rig.host.received();
    rig.host.write("SCR0\r");
    ASSERT_TRUE(screen_shown(rig, "SCR0")) << rig.pane.dump();
    std::string expected;
    for (int i = 0; i < levels; ++i) {
        expected += "READY\rREADY\rA\r";
    }
    EXPECT_EQ(rig.host.received(), expected + "4\r");
    std::vector<std::string> screens(levels, "SCR3");
    screens.push_back("SCR4");
    screens.push_back("SCR0");
    EXPECT_EQ(rig.pop_calls(), screens);
}

struct StackLimit {
    const char* name;
    const char* shell_setup; // the pane's `ulimit` before the terminal starts
    int fewest_levels;       // the nesting the bound must still allow
};

class NestingPastTheBound : public ::testing::TestWithParam<StackLimit> {};

// However small the stack the terminal is given, the nesting bound comes
// before the stack's end: a stop notice, never a crash. A soft limit that
// the hard one lets grow is raised for the full bound; a hard one lowers it.
TEST_P(NestingPastTheBound, StopsWithANoticeNotACrash) {
    const StackLimit& limit = GetParam();
    Rig rig;
    rig.shell_setup = limit.shell_setup;
    // Screens cost nothing here: the interpreter is a program that ends at once.
    ASSERT_TRUE(rig.start({{"COMSPEC", "/bin/true"}})) << rig.pane.dump();
    constexpr int most = 1100;
    for (int i = 0; i < most; ++i) {
        rig.touch("0");
        rig.touch(acknowledge_touch);
    }
    TextHost host(rig, [](int) { return std::string("SCR3"); });
    rig.host.write("SCR3\r");
    int levels = 0;
    bool stopped = false;
    const auto end = Clock::now() + 60s;
    while (!stopped && Clock::now() < end) {
        const std::size_t before = rig.host.received().size();
        levels = host.pump(50ms);
        // The stop ends the terminal's answers: look at the screen once they
        // pause.
        stopped = rig.host.received().size() == before &&
                  (rig.ended() || find_row(rig.pane.screen(), "Out of stack space") >= 0);
    }
    ASSERT_TRUE(stopped) << rig.pane.dump() << levels << " levels";
    ASSERT_FALSE(rig.ended()) << rig.status() << " after " << levels << " levels";
    EXPECT_GE(levels, limit.fewest_levels);
    EXPECT_LE(levels, 1000);
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system"));
    // With room for no level at all, the main loop's own dispatch is the call
    // that fails.
    EXPECT_TRUE(shows_stop_notice(rig.pane.screen(), "Out of stack space", levels > 0 ? 305 : 103))
        << rig.pane.dump();
    ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' frames are several times larger: a small hard limit leaves
// room for few levels, or none.
constexpr int levels_in_128k = 0;
constexpr int levels_in_64k = 0;
#else
constexpr int levels_in_128k = 300;
constexpr int levels_in_64k = 50;
#endif

INSTANTIATE_TEST_SUITE_P(
    Dialogs, NestingPastTheBound,
    ::testing::Values(StackLimit{"AsGiven", "", 999},
                      StackLimit{"SoftLimit128KRaised", "ulimit -S -s 128", 999},
                      StackLimit{"HardLimit128K", "ulimit -s 128", levels_in_128k},
                      StackLimit{"HardLimit64K", "ulimit -s 64", levels_in_64k}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace tp::e2e
