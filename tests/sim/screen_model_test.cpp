// The sim's screen model against what really reaches the console: the
// terminal's renderer drawing console models, and pop drawing the shipped
// screens over them. Each case is compared cell for cell with the model the
// bytes came from.

#include "tools/sim/screen_model.hpp"

#include "pop/screen_parser.hpp"
#include "pop/screen_renderer.hpp"
#include "pop/utf8.hpp"
#include "touchpanel/channels/console_model.hpp"
#include "touchpanel/channels/cp437.hpp"
#include "touchpanel/channels/renderer.hpp"
#include "tp_test/case_name.hpp"
#include "tp_test/files.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tp::sim {
namespace {

// For a row of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
// is erased and an empty string is left.
std::string trimmed(std::string row) {
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

// What the console model's row looks like on the screen.
std::string glyph_row(const ConsoleModel& model, int row) {
    std::string text;
    for (int column = 1; column <= ConsoleModel::columns; ++column) {
        const std::uint16_t cell = model.cell(row, column);
        // The cell is wider than a byte so that it can also say "unknown". That value has to be
        // sorted out before the cast, which would cut it down to some ordinary character; it
        // counts as a blank.
        text += cell == ConsoleModel::unknown
                    ? " "
                    : std::string(cp437_glyph(static_cast<std::uint8_t>(cell)));
    }
    return trimmed(text);
}

// Compares the rows as text without trailing blanks, then the cursor. A failure names the row, and
// the rows after it are still checked.
void expect_same(const ScreenModel& screen, const ConsoleModel& model) {
    for (int row = 1; row <= ConsoleModel::rows; ++row) {
        EXPECT_EQ(screen.row(row), glyph_row(model, row)) << "row " << row;
    }
    EXPECT_EQ(screen.cursor_row(), model.cursor().row);
    // After a character in the last column the console model's cursor can stand past column 80,
    // where the screen's cursor stays on 80, so the model's column is capped before the
    // comparison.
    EXPECT_EQ(screen.cursor_column(), std::min(model.cursor().column, ConsoleModel::columns));
}

// `print` is what a case does to a console model that has just been cleared and rendered once.
struct RenderCase {
    const char* name;
    std::function<void(ConsoleModel&)> print;
};

class RendererOutput : public ::testing::TestWithParam<RenderCase> {};

// One renderer and one screen serve both renders, so the second is drawn over what the first left.
// The empty result of feed shows that the renderer's output asks the screen for no answer.
TEST_P(RendererOutput, ShowsWhatTheConsoleModelHolds) {
    ConsoleModel model;
    Renderer renderer;
    ScreenModel screen;
    model.clear_screen();
    // In two renders, as the terminal does: the clear, then the printing.
    EXPECT_EQ(screen.feed(renderer.render(model)), "");
    GetParam().print(model);
    EXPECT_EQ(screen.feed(renderer.render(model)), "");
    expect_same(screen, model);
}

// The 224 bytes from 32 to 255, which at one cell each fill two rows of 80 and 64 cells of a
// third. The counter is an int because an 8-bit one could not reach 256 and the loop would not
// end.
std::string all_bytes() {
    std::string bytes;
    for (int value = 32; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RendererOutput,
    ::testing::Values(RenderCase{"RelayedMessageOnRow1",
                                 [](ConsoleModel& m) {
                                     m.move_cursor(1, 1);
                                     m.print_text("TEMP+21C", LineEnd::none);
                                 }},
                      RenderCase{"PromptOnRow23",
                                 [](ConsoleModel& m) {
                                     m.move_cursor(23, 1);
                                     m.print_text("HOW MANY BAGS?", LineEnd::end);
                                 }},
                      RenderCase{"ErrorReportAndStop",
                                 [](ConsoleModel& m) {
                                     m.move_cursor(1, 9);
                                     m.print_text("ERROR", LineEnd::none);
                                     m.print_number(57, LineEnd::none);
                                     m.print_text("AT LINE", LineEnd::none);
                                     m.print_number(303, LineEnd::end);
                                     m.print_text("Hit any key to return to system", LineEnd::end);
                                 }},
                      RenderCase{"EveryGlyphAndWrapsAtColumn80",
                                 [](ConsoleModel& m) { m.print_text(all_bytes(), LineEnd::none); }},
                      RenderCase{"ControlsOfTheTextScreen",
                                 [](ConsoleModel& m) {
                                     // A hex escape takes in every hex digit that follows it. The
                                     // letters after the escapes here, as in \x1fshifted, are not
                                     // hex digits; another text may need the literal split.
                                     m.print_text("A\tB\x07\x1f\x1fshifted\x1d\x1c\rnext\x0b",
                                                  LineEnd::none);
                                 }},
                      RenderCase{"ScrollingKeepsRow25",
                                 [](ConsoleModel& m) {
                                     // The 40 lines are more than the 24 rows above the status row
                                     // can hold, so the text must scroll while row 25 stays as it
                                     // was printed.
                                     m.move_cursor(25, 1);
                                     m.print_text("STATUS ROW", LineEnd::none);
                                     m.move_cursor(1, 1);
                                     for (int line = 1; line <= 40; ++line) {
                                         m.print_text("line " + std::to_string(line), LineEnd::end);
                                     }
                                 }},
                      RenderCase{"ClearAfterText",
                                 [](ConsoleModel& m) {
                                     m.print_text("gone", LineEnd::end);
                                     // The form feed printed as text must clear the screen, so
                                     // "gone" may not show and "kept" must.
                                     m.print_text("\x0c", LineEnd::none);
                                     m.print_text("kept", LineEnd::none);
                                 }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// One bell is rung directly and one comes as a byte in printed text. Both go out in a single
// render and must still count as two.
TEST(ScreenModel, CountsTheRenderersBells) {
    ConsoleModel model;
    Renderer renderer;
    ScreenModel screen;
    model.ring_bell();
    model.print_text("\x07", LineEnd::none);
    screen.feed(renderer.render(model));
    EXPECT_EQ(screen.bells(), 2u);
}

std::string shipped_screen(const std::string& name) {
    return tp::test::read_file(std::string(TP_SOURCE_DIR) + "/screens/" + name + ".scr");
}

class PopOutput : public ::testing::TestWithParam<const char*> {};

// pop draws its cells over what the terminal showed, leaves the rest and
// the cursor alone.
TEST_P(PopOutput, DrawsTheScreenOverTheConsole) {
    ConsoleModel model;
    Renderer renderer;
    ScreenModel screen;
    model.clear_screen();
    for (int row = 1; row <= 24; ++row) {
        // Every row is filled with a letter of its own, from b on row 1 to y on row 24, so a cell
        // that pop changes without drawing it, or a row that moves, shows up in the comparison.
        model.print_text(std::string(80, static_cast<char>('a' + row % 26)), LineEnd::none);
    }
    // The cursor is put on a known cell before pop draws, so that the checks at the end can tell
    // whether pop put it back there.
    model.move_cursor(23, 1);
    screen.feed(renderer.render(model));
    const pop::Screen drawn = pop::parse_screen(shipped_screen(GetParam()));
    EXPECT_EQ(screen.feed(pop::render(drawn)), "");
    for (int row = 1; row <= 25; ++row) {
        std::string expected;
        for (int column = 1; column <= 80; ++column) {
            // The parsed screen counts rows and columns from 0, the two models from 1.
            const pop::Cell& cell =
                drawn.rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
            if (cell.drawn) {
                tp::append_utf8(expected, cell.glyph);
            } else {
                expected +=
                    std::string(cp437_glyph(static_cast<std::uint8_t>(model.cell(row, column))));
            }
        }
        // The expected row is pop's glyph where pop draws and the console's glyph elsewhere,
        // trimmed as the screen model's rows are.
        EXPECT_EQ(screen.row(row), trimmed(expected)) << GetParam() << " row " << row;
    }
    EXPECT_EQ(screen.cursor_row(), 23);
    EXPECT_EQ(screen.cursor_column(), 1);
}

INSTANTIATE_TEST_SUITE_P(Shipped, PopOutput, ::testing::Values("SCR0", "SCR1", "SCR3", "SCR27"),
                         tp::test::CaseName());

// The answer gives row and column: "abc" moves the cursor from column 7 to 10. The status query,
// 5n, gets no answer from this model.
TEST(ScreenModel, AnswersTheCursorPositionQuery) {
    ScreenModel screen;
    EXPECT_EQ(screen.feed("\x1b[5;7H\x1b[6n"), "\x1b[5;7R");
    EXPECT_EQ(screen.feed("abc\x1b[6n"), "\x1b[5;10R");
    EXPECT_EQ(screen.feed("\x1b[5n"), "");
}

TEST(ScreenModel, ShowsNoControlOrBrokenUtf8AsAGlyph) {
    ScreenModel screen;
    // A C1 code, a lone continuation byte, a lead byte cut short, an overlong form.
    screen.feed("A\xc2\x85"
                "B\x80"
                "C\xe2\x94"
                "D\xc0\xaf"
                "E");
    const std::string row = screen.row(1);
    // EF BF BD is U+FFFD, the replacement character. The two-byte C1 code and the lead byte cut
    // short give one each, and the overlong form gives one for each of its two bytes. The literals
    // are split since the letters B to E are hex digits and would join the escape before them.
    EXPECT_EQ(row, "A\xef\xbf\xbd"
                   "B\xef\xbf\xbd"
                   "C\xef\xbf\xbd"
                   "D\xef\xbf\xbd\xef\xbf\xbd"
                   "E");
}

// The sequence of 5000 digits is dropped together with its final H, so "ok" lands at the start of
// row 1. The second feed shows that the next sequence is read as usual: "here" starts in column 4,
// after three blanks.
TEST(ScreenModel, DropsAnOverlongSequenceAndGoesOn) {
    ScreenModel screen;
    screen.feed("\x1b[" + std::string(5000, '1') + "Hok");
    EXPECT_EQ(screen.row(1), "ok");
    screen.feed("\x1b[3;4Hhere");
    EXPECT_EQ(screen.row(3), "   here");
}

} // namespace
} // namespace tp::sim
