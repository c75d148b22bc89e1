/*
 * Checks the checker: RenderedScreen reads the bytes the real renderer writes and compares the
 * resulting screen with the console model. A change goes into the model, through Renderer::render
 * into RenderedScreen::feed, and then compare looks for a difference. The tests cover both
 * outcomes, agreement after ordinary updates and a report once screen and model are made to
 * differ. The last test feeds byte strings made by hand, without a model. An empty optional means
 * nothing wrong was found.
 */
#include "fuzz/rendered_screen.hpp"

#include "touchpanel/channels/console_model.hpp"
#include "touchpanel/channels/renderer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace tp::fuzz {
namespace {

// A model, the real renderer and the screen that reads what it writes.
struct Shown {
    ConsoleModel model;
    Renderer renderer;
    RenderedScreen screen;

    // Renders and reads the bytes, then compares: the first thing wrong.
    std::optional<std::string> update() {
        // A violation in the bytes themselves is returned first; the comparison runs only when the
        // whole output was accepted.
        if (auto violation = screen.feed(renderer.render(model))) {
            return violation;
        }
        return screen.compare(model);
    }
    void print_lines(int count, const std::string& prefix) {
        for (int n = 1; n <= count; ++n) {
            model.print_text(prefix + std::to_string(n), LineEnd::end);
        }
    }
};

TEST(RenderedScreen, AgreesWithTheRendererAfterEveryUpdate) {
    Shown shown;
    // The steps share one model, renderer and screen, so their order matters: the "X" has to
    // follow the row that ended at column 80 to meet the pending wrap. The first step changes
    // nothing and leaves just the initial draw to check.
    const std::vector<std::pair<const char*, std::function<void(ConsoleModel&)>>> steps{
        {"the first, full draw", [](ConsoleModel&) {}},
        {"a short text", [](ConsoleModel& m) { m.print_text("HELLO", LineEnd::none); }},
        {"a row filled to column 80",
         [](ConsoleModel& m) { m.print_text(std::string(80, 'W'), LineEnd::none); }},
        {"text after the pending wrap", [](ConsoleModel& m) { m.print_text("X", LineEnd::end); }},
        {"thirty lines, scrolling",
         [](ConsoleModel& m) {
             for (int n = 0; n < 30; ++n) {
                 m.print_text("LINE " + std::to_string(n), LineEnd::end);
             }
         }},
        {"one more scroll", [](ConsoleModel& m) { m.print_text("LAST", LineEnd::end); }},
        {"row 25",
         [](ConsoleModel& m) {
             // The six bytes fill columns 75 to 80, up to the last cell of row 25, and no line end
             // follows.
             m.move_cursor(25, 75);
             m.print_text("\xdb\xb0 END", LineEnd::none);
         }},
        {"a bell and a cursor move",
         [](ConsoleModel& m) {
             // Neither call changes a cell, so this update has only the bell and the cursor to
             // carry.
             m.ring_bell();
             m.move_cursor(3, 40);
         }},
        {"the screen cleared", [](ConsoleModel& m) { m.clear_screen(); }},
    };
    for (const auto& [what, step] : steps) {
        step(shown.model);
        EXPECT_EQ(shown.update(), std::nullopt) << what;
    }
    // Another program drew: all three forget, and the next text is read.
    shown.model.forget_contents();
    // The forgotten screen gives no usable cursor place, so the model is given one before it
    // prints again.
    shown.model.set_cursor({10, 1});
    shown.renderer.forget();
    shown.screen.forget();
    shown.model.print_text("AFTER", LineEnd::end);
    EXPECT_EQ(shown.update(), std::nullopt) << "after another program drew";
}

// Each case leaves the screen and the model apart in one way after a run of
// updates that agreed; the comparison must notice, whichever rows it had
// already found in agreement.
TEST(RenderedScreen, NoticesAScreenAndAModelThatDiffer) {
    struct Case {
        const char* what;
        std::function<void(Shown&)> part;
        // A part of the expected message. Several cases move the screen's cursor as well, yet
        // expect a cell to be named, so differing cells are reported ahead of the cursor.
        const char* reported;
    };
    // The rows start with "ROW ", which fills columns 1 to 4, so a shift by one row first shows in
    // the number at column 5. An ASSERT inside a part leaves only that lambda; the failure is
    // recorded and the case goes on.
    const std::vector<Case> cases{
        {"the model changed a row the screen was not sent",
         [](Shown& s) { s.model.set_cell(12, 7, 'Q'); }, "row 12, column 7 shows"},
        {"the model printed without a render",
         [](Shown& s) { s.model.print_text("NEW", LineEnd::none); }, "where the model has byte"},
        {"the screen got a glyph the model does not hold",
         [](Shown& s) { ASSERT_EQ(s.screen.feed(Renderer::cursor_to(5, 5) + "Z"), std::nullopt); },
         "row 5, column 5 shows"},
        {"the screen scrolled and the model did not",
         [](Shown& s) {
             ASSERT_EQ(s.screen.feed(Renderer::cursor_to(24, 1) + "\n"), std::nullopt);
         },
         "row 1, column 5 shows"},
        {"the screen scrolled under rows that all read alike",
         [](Shown& s) {
             // With 24 equal rows, a scroll leaves rows 1 to 23 reading as before, and only the
             // blank row 24 gives it away. A comparison that trusted its earlier agreement on that
             // row would miss it.
             s.model.clear_screen();
             for (int row = 1; row <= 24; ++row) {
                 s.model.move_cursor(row, 1);
                 s.model.print_text("ALIKE", LineEnd::none);
             }
             ASSERT_EQ(s.update(), std::nullopt);
             ASSERT_EQ(s.screen.feed(Renderer::cursor_to(24, 1) + "\n"), std::nullopt);
         },
         "row 24, column 1 shows"},
        {"the model scrolled and the screen did not",
         [](Shown& s) { s.model.print_text("MORE", LineEnd::end); }, "row 1, column 5 shows"},
        {"the cursor moved only in the model", [](Shown& s) { s.model.move_cursor(2, 2); },
         "the cursor stands at"},
        {"another program drew and the model kept its cells", [](Shown& s) { s.screen.forget(); },
         "shows an unknown cell where the model has byte"},
        {"a glyph whose code point is the number of the model's byte",
         [](Shown& s) {
             // The bytes C3 87 decode to (3 << 6) | 7 = 0xC7 = 199, the same number as the model's
             // byte, so comparing bare numbers would wrongly find the cell equal.
             s.model.set_cell(12, 7, 0xC7);
             // U+00C7 is byte 0x80's glyph; byte 0xC7's is U+255F.
             ASSERT_EQ(s.screen.feed(Renderer::cursor_to(12, 7) + "\xC3\x87"), std::nullopt);
         },
         "row 12, column 7 shows U+00C7 where the model has byte 199"},
    };
    for (const Case& c : cases) {
        Shown shown;
        shown.print_lines(30, "ROW ");
        ASSERT_EQ(shown.update(), std::nullopt) << c.what;
        // The second update has no model change to draw, so the part below starts from rows that
        // were already found in agreement.
        ASSERT_EQ(shown.update(), std::nullopt) << c.what;
        c.part(shown);
        // compare is called directly: update() would render first and could bring the screen back
        // in line with the model, hiding the difference.
        const auto difference = shown.screen.compare(shown.model);
        ASSERT_TRUE(difference.has_value()) << c.what;
        EXPECT_NE(difference->find(c.reported), std::string::npos) << c.what << ": " << *difference;
    }
}

TEST(RenderedScreen, ComparesAllOfAnotherModel) {
    Shown shown;
    shown.print_lines(3, "SAME ");
    ASSERT_EQ(shown.update(), std::nullopt);
    // The copy has the same contents and history as the model just compared, so agreement
    // remembered from that one must not be applied to it.
    ConsoleModel other = shown.model;
    other.set_cell(20, 1, 'D');
    const auto difference = shown.screen.compare(other);
    ASSERT_TRUE(difference.has_value());
    EXPECT_NE(difference->find("row 20, column 1"), std::string::npos) << *difference;
}

// Plain text is read by a fast path; the rules of the general one hold for
// it all the same.
TEST(RenderedScreen, PlainTextKeepsTheRulesOfEveryGlyph) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* violation; // nullptr: none
    };
    // Setting the scroll region also moves the cursor to row 1, column 1, which gives the screen a
    // known place. The case without it expects the unknown place to be reported.
    const std::string home = Renderer::set_scroll_region;
    // From column 78, "ABC" ends exactly at column 80 and the carriage return clears the pending
    // wrap; from column 79, "B" fills column 80 and "C" breaks the rule. The literals are split
    // after \x01 and \x7f because C and D would otherwise be read as more hexadecimal digits.
    const std::vector<Case> cases{
        {"text up to column 80, a carriage return, text",
         home + Renderer::cursor_to(1, 78) + "ABC\rDEF", nullptr},
        {"a glyph after column 80", home + Renderer::cursor_to(1, 79) + "ABC",
         "a glyph written at a pending wrap"},
        {"a control byte inside a run",
         home + "AB\x01"
                "CD",
         "a raw byte \\x01"},
        {"DEL inside a run",
         home + "AB\x7f"
                "CD",
         "a raw byte \\x7F"},
        {"text before the cursor's place is known", "AB", "the cursor's place is unknown"},
        {"a code point that is no glyph after text", home + "AB\xc2\x80",
         "the code point U+0080 that is no glyph"},
    };
    for (const Case& c : cases) {
        // A new screen for each case, so no cursor place is carried over from the one before.
        RenderedScreen screen;
        const auto violation = screen.feed(c.bytes);
        if (c.violation == nullptr) {
            EXPECT_EQ(violation, std::nullopt) << c.what;
        } else {
            ASSERT_TRUE(violation.has_value()) << c.what;
            EXPECT_NE(violation->find(c.violation), std::string::npos)
                << c.what << ": " << *violation;
        }
    }
}

} // namespace
} // namespace tp::fuzz
