// pop on a real terminal: tmux runs it in an 80 x 25 pane whose scroll region
// is rows 1-24, as the operator terminal sets it, and the pane is read back
// with capture-pane.

#include "tests/pop/terminal_replay.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using pop_test::decoded;

std::string row_lead(int r) {
    std::string lead = "r";
    lead += std::to_string(r);
    lead += ' ';
    return lead;
}

class PopInTmux : public testing::Test {
  protected:
    void SetUp() override {
        if (!tp::test::TmuxPane::available()) {
            GTEST_SKIP() << "tmux is not installed";
        }
    }

    // Marks row 1, puts the cursor at (row, column), runs pop NAME with the
    // given screen directory and sets the pane title once pop has ended.
    void run_pop(const std::string& name, const std::string& screens, int cursor_row,
                 int cursor_column) {
        const std::string script =
            "printf '\\033[2J\\033[1;24r\\033[1;1HROW-ONE-MARK\\033[" + std::to_string(cursor_row) +
            ";" + std::to_string(cursor_column) + "H'\n" + "POP_SCREENS='" + screens + "' '" +
            POP_LINK + "' '" + name + "'\n" + "echo $? > '" + (m_tmp / "status").string() + "'\n" +
            "printf '\\033]2;pop-done\\033\\\\'\n" + "exec sleep 300\n";
        tp::test::write_file(m_tmp / "run.sh", script);
        m_pane.emplace();
        m_pane->run("LC_ALL=C.UTF-8 exec sh " + (m_tmp / "run.sh").string());
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (display("#{pane_title}") != "pop-done") {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "pop did not finish in the pane";
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(display("#{pane_width}x#{pane_height}"), "80x25");
        m_status = tp::test::read_file(m_tmp / "status");
        m_rows.clear();
        for (const std::string& text : m_pane->screen()) {
            std::u32string row = decoded(text);
            row.resize(80, U' ');
            m_rows.push_back(row);
        }
    }

    std::string display(const std::string& format) const { return m_pane->format(format); }

    // Row r, columns first to last, 1-based.
    std::u32string cells(int r, int first, int last) const {
        return m_rows[static_cast<std::size_t>(r - 1)].substr(
            static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
    }

    bool zone_holds(int first_column, int last_column, int first_row, int last_row,
                    const std::u32string& label) const {
        for (int r = first_row; r <= last_row; ++r) {
            if (cells(r, first_column, last_column).find(label) != std::u32string::npos) {
                return true;
            }
        }
        return false;
    }

    tp::test::TempDir m_tmp;
    std::optional<tp::test::TmuxPane> m_pane;
    std::string m_status;
    std::vector<std::u32string> m_rows;
};

TEST_F(PopInTmux, Scr1PutsItsKeysInTheTouchZonesAndLeavesTheCursorForThePrompt) {
    run_pop("SCR1", SHIPPED_SCREENS_DIR, 23, 1);
    EXPECT_EQ(m_status, "0\n");
    EXPECT_EQ(display("#{cursor_x},#{cursor_y}"), "0,22");
    EXPECT_EQ(cells(1, 1, 12), U"ROW-ONE-MARK");
    const struct {
        int x1, x2, y1, y2;
        const char32_t* label;
    } keys[] = {{3, 10, 5, 9, U"1"},    {57, 65, 5, 9, U"0"},  {3, 10, 11, 16, U"4"},
                {57, 65, 11, 16, U"5"}, {3, 10, 20, 22, U"8"}, {29, 42, 20, 22, U"C"},
                {57, 65, 20, 22, U"9"}};
    for (const auto& k : keys) {
        EXPECT_TRUE(zone_holds(k.x1, k.x2, k.y1, k.y2, k.label)) << "key " << char(k.label[0]);
        EXPECT_EQ(cells(k.y1, k.x1, k.x1), U"\u250C") << "key " << char(k.label[0]);
        EXPECT_EQ(cells(k.y2, k.x2, k.x2), U"\u2518") << "key " << char(k.label[0]);
    }
    for (int r = 5; r <= 16; ++r) {
        EXPECT_EQ(cells(r, 29, 42), std::u32string(14, U' ')) << "no-key cells, row " << r;
    }
    EXPECT_EQ(cells(23, 1, 80), std::u32string(80, U' '));
}

TEST_F(PopInTmux, Scr3PutsTheAcknowledgeButtonInItsZone) {
    run_pop("SCR3", SHIPPED_SCREENS_DIR, 2, 1);
    EXPECT_EQ(m_status, "0\n");
    EXPECT_EQ(display("#{cursor_x},#{cursor_y}"), "0,1");
    EXPECT_TRUE(zone_holds(30, 41, 21, 21, U"OK (A)"));
    EXPECT_EQ(cells(20, 29, 29), U"\u250C");
    EXPECT_EQ(cells(22, 42, 42), U"\u2518");
    EXPECT_EQ(cells(1, 1, 12), U"ROW-ONE-MARK");
}

// Every cell of rows 2-25 drawn, row 25 column 80 included, with wide
// characters, controls and escape sequences in the file: nothing scrolls,
// the grid holds, the cursor stays.
TEST_F(PopInTmux, AFullHostileScreenNeverScrollsOrShiftsTheGrid) {
    // Ten cells of trouble: a wide character, ESC [ 2 J, a tab, e with a
    // combining accent, a bell and a lone CR, each bad character one cell.
    const std::string trouble = "\xE6\xBC\xA2\x1b[2J\te\xCC\x81\x07\r";
    std::string file = "~\n";
    for (int r = 2; r <= 25; ++r) {
        const std::string lead = row_lead(r);
        file += lead + trouble + std::string(79 - lead.size() - 10, '-') + "#\n";
    }
    tp::test::write_file(m_tmp / "screens" / "FULL.scr", file);
    run_pop("FULL", (m_tmp / "screens").string(), 10, 40);
    EXPECT_EQ(m_status, "0\n");
    EXPECT_EQ(display("#{cursor_x},#{cursor_y}"), "39,9");
    EXPECT_EQ(cells(1, 1, 12), U"ROW-ONE-MARK");
    for (int r = 2; r <= 25; ++r) {
        const std::u32string lead = decoded(row_lead(r));
        EXPECT_EQ(cells(r, 1, static_cast<int>(lead.size())), lead) << "row " << r;
        EXPECT_EQ(cells(r, 80, 80), U"#") << "row " << r;
    }
}

TEST_F(PopInTmux, AMissingScreenShowsItsNameAndLeavesTheCursor) {
    run_pop("NO_SUCH_TEST_SCREEN", (m_tmp / "empty").string(), 12, 7);
    EXPECT_EQ(m_status, "1\n");
    EXPECT_EQ(display("#{cursor_x},#{cursor_y}"), "6,11");
    EXPECT_EQ(cells(25, 1, 19), U"NO_SUCH_TEST_SCREEN");
    EXPECT_EQ(cells(1, 1, 12), U"ROW-ONE-MARK");
}

} // namespace
