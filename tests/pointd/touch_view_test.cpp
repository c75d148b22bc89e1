// pointd --test in a terminal window (a tmux pane): a scripted panel's
// touches are marked on the keypad's grid with their report and the key the
// terminal would give, until a key is typed; then the screen is handed back.

#include "pointd/touch_view.hpp"
#include "tests/pointd/test_support.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

namespace pointd {
namespace {

using test::scripted_lift;
using test::scripted_panel;
using test::scripted_touch;

TEST(TouchView, ReportsSayTheirCellAndKey) {
    EXPECT_EQ(describe_report("T 040 022"), "T 040 022: column 40, row 22 gives the key C");
    EXPECT_EQ(describe_report("T 020 003"), "T 020 003: column 20, row 3 gives no key");
    EXPECT_EQ(describe_report("0"), "0: released");
}

// A command in a pane ends with `echo "exit $?"; sleep 3`: the shell stays a
// moment, since tmux may stop reading a pane whose last process ended before
// it has shown all that was written.
TEST(TouchView, MarksEachTouchOnTheGridUntilAKey) {
    if (!tp::test::TmuxPane::available()) {
        GTEST_SKIP() << "tmux is missing";
    }
    tp::test::TempDir dir;
    // The key C (column 40, row 22), a release, then the key 1 (10, 7).
    tp::test::write_file(dir.file("panel.ev"),
                         std::string(scripted_panel) + scripted_touch(395, 430) + scripted_lift +
                             "wait 100\n" + scripted_touch(95, 130) + "wait 60000\n");
    tp::test::TmuxPane pane({80, 25}, tp::test::AfterExit::pane_stays);
    pane.run(tp::test::shell_quote(POINTD_BINARY) +
                 " --test --events panel.ev; echo \"exit $?\"; sleep 3",
             dir.path());
    // Both touches marked, the latest described (read as one whole screen,
    // never a screen half drawn).
    const auto shows_both = [](const tp::test::Screen& rows) {
        return rows.size() == 25 && rows[1] == "T 010 007: column 10, row 7 gives the key 1" &&
               rows[21].size() > 39 && rows[21][39] == '*' && rows[6].size() > 9 &&
               rows[6][9] == '*';
    };
    ASSERT_TRUE(pane.wait_for(shows_both)) << pane.dump();
    const tp::test::Screen rows = pane.screen();
    // The zones are drawn, each key at its centre.
    EXPECT_EQ(rows[6].substr(2, 8), "...1...*") << pane.dump();
    EXPECT_EQ(rows[20].substr(28, 14), "......C.......") << pane.dump();
    pane.type("x");
    ASSERT_TRUE(pane.wait_for_text("exit 0")) << pane.dump();
    EXPECT_FALSE(tp::test::contains(pane.screen(), "pointd --test")) << pane.dump();
}

} // namespace
} // namespace pointd
