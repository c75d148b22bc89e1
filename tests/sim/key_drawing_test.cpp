// Where the keys are drawn against their zones, on the shipped keypad and
// text screens as pop draws them, after host text has scrolled or covered
// them, and on small screens that show the label rules.

#include "tools/sim/key_drawing.hpp"

#include "pop/screen_parser.hpp"
#include "pop/screen_renderer.hpp"
#include "tp_test/files.hpp"

#include <gtest/gtest.h>

namespace tp::sim {
namespace {

// The file is parsed and rendered by pop's own code and the bytes are fed to a blank model, so the
// tests judge what reaches the screen, not the text of the file.
ScreenModel shipped(const char* name) {
    ScreenModel screen;
    screen.feed(pop::render(pop::parse_screen(
        tp::test::read_file(std::string(TP_SOURCE_DIR) + "/screens/" + name + ".scr"))));
    return screen;
}

// Each keypad key must be found exactly once and give no complaint. A is no key of this screen, so
// nothing may be found for it.
TEST(KeyDrawing, TheShippedKeypadDrawsEveryKeyInsideItsZone) {
    const ScreenModel screen = shipped("SCR1");
    for (const char key : std::string("104589C")) {
        EXPECT_EQ(where_drawn(screen, key).size(), 1u) << key;
        EXPECT_EQ(misdrawn(screen, std::string(1, key)), std::nullopt) << key;
    }
    EXPECT_TRUE(where_drawn(screen, 'A').empty());
}

// One case of host text over the text screen. An empty `seen` means that no key is reported as
// misplaced.
struct TextCase {
    const char* name;
    const char* host_text; // printed after SCR3 is drawn, rows 1-24 scrolling
    const char* keys;
    std::optional<std::string> seen;
};

class TextScreen : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextScreen, SaysWhereTheButtonIsNow) {
    ScreenModel screen = shipped("SCR3");
    // The scroll region is rows 1-24 and the cursor starts on row 24, so each newline in the host
    // text moves the button up one row.
    screen.feed(std::string("\x1b[1;24r\x1b[24;1H") + GetParam().host_text);
    EXPECT_EQ(misdrawn(screen, GetParam().keys), GetParam().seen);
}

// The label starts on row 21 of a zone of rows 20-22. One scroll puts it on row 20, still inside;
// two put it on row 19, outside. For "CA" the message names A, the key whose label is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextScreen,
    ::testing::Values(
        TextCase{"InPlace", "", "A", std::nullopt},
        TextCase{"EitherKeyOfTheZone", "", "CA", std::nullopt},
        TextCase{"NoKeyAskedFor", "\n\n\n", "", std::nullopt},
        TextCase{"OneScrollKeepsTheLabelInTheZone", "\n", "A", std::nullopt},
        TextCase{"TwoScrollsMoveItOut", "\n\n", "A",
                 "key A (OK) is drawn on row 19, columns 33-38, outside its zone (rows 20-22, "
                 "columns 29-42)"},
        TextCase{"TheOtherKeyOfTheZoneIsNamed", "\n\n", "CA",
                 "key A (OK) is drawn on row 19, columns 33-38, outside its zone (rows 20-22, "
                 "columns 29-42)"},
        TextCase{"TextOverTheButton",
                 "\x1b[21;1H                                OVERWRITTEN BY THE HOST", "A",
                 "key A (OK) is drawn nowhere on the screen (its zone: rows 20-22, columns "
                 "29-42)"},
        TextCase{"TheKeypadsKeyOnTheTextScreen", "", "C",
                 "key C is drawn nowhere on the screen (its zone: rows 20-22, columns 29-42)"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct LabelCase {
    const char* name;
    const char* row_text; // drawn on row 7 from column 1
    char key;
    // Two entries for each place, in order from the left; an empty list means that the key is not
    // found.
    std::vector<int> columns; // first and last column of each place found
};

class Label : public ::testing::TestWithParam<LabelCase> {};

TEST_P(Label, IsTheKeyBetweenTwoBoxSides) {
    ScreenModel screen;
    // The text starts in column 1, so a column in the cases is the character's place in the row
    // text, counted in characters and not in UTF-8 bytes.
    screen.feed(std::string("\x1b[7;1H") + GetParam().row_text);
    std::vector<int> columns;
    for (const DrawnLabel& drawn : where_drawn(screen, GetParam().key)) {
        EXPECT_EQ(drawn.row, 7);
        columns.push_back(drawn.first_column);
        columns.push_back(drawn.last_column);
    }
    EXPECT_EQ(columns, GetParam().columns);
}

// In "│ 1 │   │ 1 │" the digits stand in columns 3 and 11. For A a label counts when it begins
// with OK: "OK (A)" gives 3-8 and "OKAY" gives 12-15, while "NOT OK" gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Label,
    ::testing::Values(
        LabelCase{"BoxSides", "  │   1  │", '1', {7, 7}},
        LabelCase{"AsciiAndDoubleSides", "|1| ║ 1 ║", '1', {2, 2, 7, 7}},
        LabelCase{"TwoKeysInOneRow", "│ 1 │   │ 1 │", '1', {3, 3, 11, 11}},
        LabelCase{"NotTheKeyAlone", "│ 12 │ x1 │", '1', {}}, LabelCase{"NoBox", "   1   ", '1', {}},
        LabelCase{"OneSideOnly", "   1  │", '1', {}},
        LabelCase{
            "TheButtonsLabelBeginsWithOk", "│ OK (A) │ OKAY │ NOT OK │", 'A', {3, 8, 12, 15}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The cells probe both sides of the zones' edges: column 10 of row 9 is still key 1 and column 11
// is not. A zone shared by two keys gives both, as "CA".
TEST(KeyDrawing, TheKeysOfTheZoneThatHoldsACell) {
    const struct {
        int column;
        int row;
        const char* keys;
    } cells[] = {
        {6, 7, "1"},    {3, 5, "1"}, {10, 9, "1"}, {11, 9, ""},   {2, 7, ""},   {61, 13, "5"},
        {35, 21, "CA"}, {35, 7, ""}, {6, 21, "8"}, {65, 22, "9"}, {66, 22, ""}, {6, 10, ""},
    };
    for (const auto& cell : cells) {
        EXPECT_EQ(keys_at(cell.column, cell.row), cell.keys)
            << "column " << cell.column << ", row " << cell.row;
    }
}

} // namespace
} // namespace tp::sim
