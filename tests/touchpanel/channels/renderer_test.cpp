/*
 * Compares the escape sequences and text the renderer returns with what a change to the console
 * model should cost. A test changes the model, calls render and checks the string; no real
 * terminal takes part. The renderer remembers what it last drew and sends differences, so a test
 * about changes needs an earlier render, which Drawn makes. Rendering also uses up pending scrolls
 * and bells, so a second render without a change is empty. Rows run from 1 to 25 and columns from
 * 1 to 80; rows 1 to 24 scroll, row 25 does not.
 */
#include "touchpanel/channels/renderer.hpp"

#include "touchpanel/channels/cp437.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace tp {
namespace {

// Expected positions come from the renderer's own function, so the tests using it check where a
// position is sent, not how it is encoded.
std::string cup(int row, int column) {
    return Renderer::cursor_to(row, column);
}

// A renderer that has drawn the model once, so later renders show changes.
struct Drawn {
    ConsoleModel model;
    Renderer renderer;
    // The first output is dropped: it paints all 2000 cells and would bury the few bytes a test
    // compares.
    Drawn() { renderer.render(model); }
    std::string render() { return renderer.render(model); }
};

// The code points of UTF-8 text; -1 for a byte that is not valid UTF-8.
std::vector<long> code_points(const std::string& text) {
    std::vector<long> points;
    for (std::size_t i = 0; i < text.size();) {
        // The cast matters where char is signed: a lead byte such as 0xE2 would be negative and
        // match none of the shifts below.
        const auto lead = static_cast<unsigned char>(text[i]);
        // The top bits of the lead byte give the length: 110 means two bytes, 1110 three.
        // Four-byte forms count as invalid, since no code page 437 glyph needs one.
        const std::size_t length = lead < 0x80         ? 1
                                   : (lead >> 5) == 6  ? 2
                                   : (lead >> 4) == 14 ? 3
                                                       : 0;
        if (length == 0 || i + length > text.size()) {
            points.push_back(-1);
            ++i;
            continue;
        }
        // The masks keep the payload bits of the lead byte, and each later byte adds six. E2 86 90
        // gives 0x2, then 0x86, then 0x2190, the left arrow.
        long point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
        for (std::size_t k = 1; k < length; ++k) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

TEST(Renderer, FirstOutputResetsAttributesSetsRegionAndDrawsEveryCell) {
    ConsoleModel model;
    Renderer renderer;
    const std::string out = renderer.render(model);
    // rfind with position 0 can match at the very start only, so this asks whether the output
    // begins with the sequence.
    EXPECT_EQ(out.rfind(std::string("\x1b[0m\x1b[1;24r") + cup(1, 1), 0), 0U);
    EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 25 * 80);
    EXPECT_EQ(renderer.render(model), "") << "nothing changed, nothing sent";
}

TEST(Renderer, ChangedCellsOnlyWithOneCursorPositionPerRun) {
    Drawn d;
    d.model.move_cursor(3, 10);
    d.model.print_text("AB", LineEnd::none);
    d.model.move_cursor(3, 20);
    d.model.print_text("C", LineEnd::none);
    // The eight blanks in columns 12 to 19 cost more than the 7 bytes of a new position, so they
    // are skipped. The last position is the model's cursor, one past the C.
    EXPECT_EQ(d.render(), cup(3, 10) + "AB" + cup(3, 20) + "C" + cup(3, 21));
}

TEST(Renderer, CursorMoveAloneIsOnePosition) {
    Drawn d;
    d.model.move_cursor(12, 7);
    EXPECT_EQ(d.render(), cup(12, 7));
}

TEST(Renderer, ScrollUsesTheScrollRegionNotARepaint) {
    Drawn d;
    for (int row = 1; row <= 25; ++row) {
        d.model.move_cursor(row, 1);
        d.model.print_text("row " + std::to_string(row), LineEnd::none);
    }
    d.render();
    d.model.move_cursor(24, 1);
    // Ending a line on row 24 scrolls rows 1 to 24 up by one and leaves row 25 as it is.
    d.model.end_of_line();
    EXPECT_EQ(d.model.row_text(23).substr(0, 6), "row 24");
    // Rows 1-23 now hold what rows 2-24 held: the terminal's own scroll
    // gives exactly that, so no cell is sent.
    EXPECT_EQ(d.render(), std::string("\x1b[1;24r") + cup(24, 1) + "\n" + cup(24, 1));
}

TEST(Renderer, ManyScrollsAreCappedAtTheRegionHeight) {
    Drawn d;
    d.model.move_cursor(24, 1);
    for (int i = 0; i < 30; ++i) {
        d.model.print_text("x", LineEnd::end);
    }
    const std::string out = d.render();
    // 24 line feeds already blank the whole region; the other six would change nothing on the
    // screen.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 24);
    // Rows 1 to 23 end up holding "x" after the line feeds blanked them.
    EXPECT_NE(out.find(cup(1, 1) + "x"), std::string::npos);
    EXPECT_NE(out.find(cup(23, 1) + "x"), std::string::npos);
    EXPECT_EQ(out.find(cup(25, 1)), std::string::npos) << "row 25 never scrolls";
}

TEST(Renderer, WrapAtColumn80IsPositionedNotLeftToTheTerminal) {
    Drawn d;
    d.model.print_text(std::string(80, 'x') + "y", LineEnd::none);
    // Terminals differ in whether a character in column 80 moves the cursor at once or with the
    // next character, so the y gets a position of its own.
    EXPECT_EQ(d.render(), cup(1, 1) + std::string(80, 'x') + cup(2, 1) + "y" + cup(2, 2));
}

TEST(Renderer, PendingWrapCursorIsShownAtColumn80) {
    Drawn d;
    d.model.move_cursor(25, 1);
    d.model.print_text(std::string(80, 'z'), LineEnd::none);
    // Column 81 stands for a wrap still to come. No screen has that column, so the renderer must
    // show the cursor at 80.
    ASSERT_EQ(d.model.cursor().column, 81);
    EXPECT_EQ(d.render(), cup(25, 1) + std::string(80, 'z') + cup(25, 80));
}

TEST(Renderer, EscapeByteIsItsGlyph) {
    Drawn d;
    d.model.print_text("\x1b", LineEnd::none);
    // Byte 0x1B is a left arrow in code page 437. Sent raw, it would start a control sequence.
    EXPECT_EQ(d.render(), cup(1, 1) + "\u2190" + cup(1, 2));
}

TEST(Renderer, HostileTextComesOutAsGlyphs) {
    Drawn d;
    d.model.print_text("\x1b]0;pwned\x07\x1b[2J", LineEnd::none);
    // The bell takes no cell and comes after the text: 9 glyphs before it and 4 after it fill
    // columns 1 to 13, leaving the cursor at 14.
    EXPECT_EQ(d.render(), cup(1, 1) + "\u2190]0;pwned\u2190[2J" + "\a" + cup(1, 14));
}

TEST(Renderer, C1BytesAreTheirGlyphs) {
    Drawn d;
    std::string text;
    std::string glyphs;
    for (int byte = 0x80; byte <= 0x9F; ++byte) {
        text.push_back(static_cast<char>(byte));
        glyphs += cp437_glyph(static_cast<std::uint8_t>(byte));
    }
    d.model.print_text(text, LineEnd::none);
    EXPECT_EQ(d.render(), cup(1, 1) + glyphs + cup(1, 33));
    // The expected text was built from the same glyph table, so this checks one entry by itself:
    // byte 0x80 is U+00C7, two bytes in UTF-8.
    EXPECT_EQ(glyphs.substr(0, 2), "\u00C7");
}

TEST(Renderer, NoDataByteEverReachesTheTerminalAsAControl) {
    Drawn d;
    for (int byte = 0; byte < 256; ++byte) {
        // set_cell stores the value as it is, where print_text would act on bytes such as tab or
        // form feed. Byte 255 lands on row 4, column 16.
        d.model.set_cell(1 + byte / 80, 1 + byte % 80, static_cast<std::uint16_t>(byte));
    }
    // Take out the renderer's own sequences; what is left is data.
    const std::string out = std::regex_replace(d.render(), std::regex("\x1b\\[[0-9;]*H"), "");
    for (const long point : code_points(out)) {
        ASSERT_GE(point, 0x20) << "a control or broken UTF-8 in the data";
        ASSERT_FALSE(point >= 0x7F && point < 0xA0) << "DEL or a C1 control in the data";
    }
    // Byte 32 is a blank, which the screen already shows: 255 cells change,
    // and the blank between two of them goes out again rather than a cursor
    // position past it.
    EXPECT_EQ(code_points(out).size(), 256U);
}

// Unchanged cells between two changes on a row are written again when they
// take no more bytes than the cursor position after them ("\x1b[3;14H" is
// 7 bytes), never when one of them is unknown.
TEST(Renderer, ShortUnchangedStretchIsWrittenRatherThanSkipped) {
    struct Case {
        const char* name;
        std::string drawn;   // at row 3, column 10
        std::string changed; // the same length, printed over it
        std::string expected;
    };
    // Seven cells in columns 11 to 17 cost the same 7 bytes as the position for column 18, and a
    // tie is written out. Eight cells cost one byte more than the position for column 19, so that
    // stretch is skipped.
    const std::vector<Case> cases = {
        {"one blank", "ab cd", "AB CD", cup(3, 10) + "AB CD" + cup(3, 15)},
        {"seven cells", "a0123456b", "A0123456B", cup(3, 10) + "A0123456B" + cup(3, 19)},
        {"eight cells", "a01234567b", "A01234567B",
         cup(3, 10) + "A" + cup(3, 19) + "B" + cup(3, 20)},
    };
    for (const Case& c : cases) {
        Drawn d;
        d.model.move_cursor(3, 10);
        d.model.print_text(c.drawn, LineEnd::none);
        d.render();
        d.model.move_cursor(3, 10);
        d.model.print_text(c.changed, LineEnd::none);
        EXPECT_EQ(d.render(), c.expected) << c.name;
    }
}

// The renderer compares only the rows the model says changed: every way of
// changing a cell must say so.
TEST(Renderer, EveryChangeOfACellIsDrawn) {
    struct Case {
        const char* name;
        void (*change)(ConsoleModel&);
        std::string expected_part;
    };
    // In print_text, 0x0B homes the cursor and each 0x1F moves it down a row, so three of them put
    // the q on row 4. The tab after a home blanks the eight cells up to column 9.
    const std::vector<Case> cases = {
        {"set_cell", [](ConsoleModel& m) { m.set_cell(7, 3, 'q'); }, cup(7, 3) + "q"},
        {"print_text", [](ConsoleModel& m) { m.print_text("\x0b\x1f\x1f\x1fq", LineEnd::none); },
         cup(4, 1) + "q"},
        {"tab over text", [](ConsoleModel& m) { m.print_text("\x0b\t", LineEnd::none); },
         cup(1, 1) + "        "},
        {"form feed", [](ConsoleModel& m) { m.print_text("\x0c", LineEnd::none); },
         cup(1, 1) + " "},
        {"clear screen", [](ConsoleModel& m) { m.clear_screen(); }, cup(25, 1) + " "},
        {"scroll",
         [](ConsoleModel& m) {
             // The q is printed on row 24 and the line end scrolls it to row 23, where it must be
             // drawn.
             m.move_cursor(24, 1);
             m.print_text("q", LineEnd::end);
         },
         cup(23, 1) + "q"},
    };
    for (const Case& c : cases) {
        Drawn d;
        // Text on the first and the last row gives the clearing cases something to erase at both
        // ends of the screen.
        d.model.print_text("abcdefghij", LineEnd::none);
        d.model.move_cursor(25, 1);
        d.model.print_text("z", LineEnd::none);
        d.render();
        c.change(d.model);
        // The rest of the output differs from case to case, so only the part that proves the
        // change is looked for.
        EXPECT_NE(d.render().find(c.expected_part), std::string::npos) << c.name;
    }
}

TEST(Renderer, StretchWithAnUnknownCellIsSkipped) {
    Drawn d;
    d.model.move_cursor(3, 10);
    d.model.print_text("ab cd", LineEnd::none);
    d.model.set_cell(3, 12, ConsoleModel::unknown);
    d.render();
    d.model.move_cursor(3, 10);
    d.model.print_text("AB", LineEnd::none);
    // The cursor jumps over column 12 because printing a blank there would make the cell known.
    // One known cell would be cheaper to rewrite than to skip, but the renderer cannot tell what
    // this one shows.
    d.model.move_cursor(3, 13);
    d.model.print_text("CD", LineEnd::none);
    EXPECT_EQ(d.render(), cup(3, 10) + "AB" + cup(3, 13) + "CD" + cup(3, 15));
}

TEST(Renderer, BellsComeBeforeTheCursor) {
    Drawn d;
    d.model.print_text("x\a\a", LineEnd::none);
    EXPECT_EQ(d.render(), cup(1, 1) + "x\a\a" + cup(1, 2));
}

TEST(Renderer, BellAloneLeavesTheCursorWhereItIs) {
    Drawn d;
    d.model.move_cursor(24, 1);
    // This render uses up the cursor move, so that the bell is all that is left to send.
    d.render();
    d.model.ring_bell();
    EXPECT_EQ(d.render(), "\a");
}

TEST(Renderer, AfterForgetEveryCellTheModelSetsIsRewritten) {
    Drawn d;
    d.model.print_text("AB", LineEnd::none);
    d.render();
    // Both sides forget: the model no longer knows its cells, and the renderer no longer knows the
    // screen. The model's cursor survives, which is why the output still ends at row 1, column 3.
    d.model.forget_contents();
    d.renderer.forget();
    // Unknown model cells are left as the other program drew them.
    EXPECT_EQ(d.render(), std::string("\x1b[0m\x1b[1;24r") + cup(1, 3));
    d.model.move_cursor(1, 1);
    d.model.print_text("AB", LineEnd::none);
    // The same two letters were sent before, but the renderer cannot count on them after forget,
    // so they go out again.
    EXPECT_EQ(d.render(), cup(1, 1) + "AB" + cup(1, 3));
}

TEST(Renderer, UnknownShadowCellsAlwaysDiffer) {
    Drawn d;
    // Only the renderer forgets here. The model still knows that its cells are blank, so all 2000
    // are sent.
    d.renderer.forget();
    const std::string out = d.render();
    EXPECT_EQ(std::count(out.begin(), out.end(), ' '), 25 * 80)
        << "blanks are rewritten over unknown cells";
}

TEST(Renderer, FinishHandsTheScreenBackBelowTheOutput) {
    Renderer never_drawn;
    EXPECT_EQ(never_drawn.finish(), "");

    Drawn d;
    d.model.print_text("hello", LineEnd::end);
    d.model.print_text("world", LineEnd::none);
    d.render();
    // Resetting the scroll region sends a terminal's cursor home, so the position has to follow
    // it. The cursor goes to the start of the row holding "world", and the line feed then takes it
    // below that text. The last sequence makes the cursor visible.
    EXPECT_EQ(d.renderer.finish(), std::string("\x1b[0m\x1b[r") + cup(2, 1) + "\r\n\x1b[?25h");

    // The cursor is now at the start of empty row 3, so finish needs no line feed, which would
    // leave a blank row.
    d.model.end_of_line();
    d.render();
    EXPECT_EQ(d.renderer.finish(), std::string("\x1b[0m\x1b[r") + cup(3, 1) + "\x1b[?25h")
        << "the cursor already stands on an empty row below the output";
}

} // namespace
} // namespace tp
