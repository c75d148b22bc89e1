// Every control sequence the terminal and pop write, checked against what the
// Linux console understands (console_codes(4)): the service runs them with
// TERM=linux on a virtual console, where a sequence the console does not
// know would be shown as text or, worse, taken for another one.
//
// The output of each writer is split into its controls and its text; each
// control must match an entry of the console's table below, and the text
// must be valid UTF-8 without C1 controls (the console in UTF-8 mode would
// act on those).

#include "pop/screen_name.hpp"
#include "pop/screen_parser.hpp"
#include "pop/screen_renderer.hpp"
#include "touchpanel/channels/linux/console.hpp"
#include "touchpanel/channels/renderer.hpp"
#include "tp_test/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

// The sequences of console_codes(4) the writers may use, as patterns over
// the control with ESC written as "ESC " and parameters as they stand.
struct ConsoleCode {
    const char* pattern;
    const char* meaning;
};
const ConsoleCode linux_console_codes[] = {
    {"BEL", "beep"},
    {"LF", "line feed (new line, with ONLCR)"},
    {"CR", "carriage return"},
    {"ESC 7", "DECSC: save cursor and attributes"},
    {"ESC 8", "DECRC: restore cursor and attributes"},
    {"ESC \\[[0-9]+;[0-9]+H", "CUP: cursor to row;column"},
    {"ESC \\[[0-9]+;[0-9]+r", "DECSTBM: scrolling region top;bottom"},
    {"ESC \\[r", "DECSTBM without parameters: the whole screen scrolls"},
    {"ESC \\[[0-9]*m", "SGR; 0 or none is the normal attribute"},
    {"ESC \\[6n", "DSR 6: cursor position report, answered ESC [ row ; column R"},
    {"ESC \\[\\?25[hl]", "DECTCEM: cursor shown or hidden"},
    {"ESC \\[[0-2]?J", "ED: erase display"},
    {"ESC \\[H", "CUP without parameters: home"},
};

bool known_to_the_console(const std::string& control) {
    for (const ConsoleCode& code : linux_console_codes) {
        if (std::regex_match(control, std::regex(code.pattern))) {
            return true;
        }
    }
    return false;
}

// The controls in `bytes`, in order, and whether the rest is clean text.
struct Split {
    std::vector<std::string> controls;
    std::vector<std::string> faults; // what in the text the console would act on
};

Split split(const std::string& bytes) {
    Split out;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0x1b) {
            std::string control = "ESC ";
            std::size_t end = i + 1;
            if (end < bytes.size() && bytes[end] == '[') {
                // CSI: parameter bytes, intermediate bytes, one final byte.
                ++end;
                while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x3f) {
                    ++end;
                }
                ++end;
            } else {
                ++end;
            }
            end = std::min(end, bytes.size());
            control += bytes.substr(i + 1, end - i - 1);
            out.controls.push_back(control);
            i = end;
        } else if (byte == '\a' || byte == '\n' || byte == '\r') {
            out.controls.push_back(byte == '\a' ? "BEL" : byte == '\n' ? "LF" : "CR");
            ++i;
        } else if (byte < 0x20 || byte == 0x7f) {
            out.faults.push_back("raw control byte " + std::to_string(byte));
            ++i;
        } else if (byte < 0x80) {
            ++i;
        } else {
            // One UTF-8 character: lead byte, continuation bytes, and no C1
            // control (U+0080 to U+009F) among the characters.
            const std::size_t length = (byte >> 5) == 6    ? 2
                                       : (byte >> 4) == 14 ? 3
                                       : (byte >> 3) == 30 ? 4
                                                           : 0;
            bool valid = length != 0 && i + length <= bytes.size();
            unsigned long point = length == 2   ? (byte & 0x1Fu)
                                  : length == 3 ? (byte & 0x0Fu)
                                                : (byte & 0x07u);
            for (std::size_t k = 1; valid && k < length; ++k) {
                const auto next = static_cast<unsigned char>(bytes[i + k]);
                valid = (next & 0xC0) == 0x80;
                point = (point << 6) | (next & 0x3Fu);
            }
            if (!valid) {
                out.faults.push_back("invalid UTF-8 at byte " + std::to_string(i));
                ++i;
                continue;
            }
            if (point >= 0x80 && point <= 0x9f) {
                out.faults.push_back("C1 control U+" + std::to_string(point));
            }
            i += length;
        }
    }
    return out;
}

// Each control of `bytes` is one the console knows, and every cursor
// position stays in rows 1-25 and columns 1-80 (on a larger console the rest
// is never touched). The kinds of control written, with their numbers as N,
// are recorded with the test's results.
void expect_console_understands(const std::string& writer, const std::string& bytes) {
    const Split parts = split(bytes);
    const std::regex cup("ESC \\[([0-9]+);([0-9]+)H");
    std::set<std::string> kinds;
    for (const std::string& control : parts.controls) {
        kinds.insert(std::regex_replace(control, std::regex("[0-9]+"), "N"));
        EXPECT_TRUE(known_to_the_console(control)) << writer << " writes " << control;
        std::smatch position;
        if (std::regex_match(control, position, cup)) {
            EXPECT_LE(std::stoi(position[1]), 25) << control;
            EXPECT_LE(std::stoi(position[2]), 80) << control;
        }
    }
    EXPECT_TRUE(parts.faults.empty()) << writer << ": " << parts.faults.front();
    std::string listed;
    for (const std::string& kind : kinds) {
        listed += kind + "; ";
    }
    // Nothing is checked when nothing positioned the cursor.
    EXPECT_EQ(kinds.count("ESC [N;NH"), 1U) << writer << " wrote " << listed;
    ::testing::Test::RecordProperty(writer, listed);
}

// The terminal's console output through every path of the renderer: the
// first draw, each byte printed (bells, clearing, tabs, line ends that
// scroll, wraps), many scrolls at once, a pending wrap on row 25, a screen
// drawn by someone else, the hand-back at the end, and the cursor query.
TEST(LinuxConsoleCodes, TheTerminalWritesOnlySequencesTheConsoleKnows) {
    tp::ConsoleModel model;
    tp::Renderer renderer;
    std::string out;
    model.clear_screen();
    out += renderer.render(model);
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        model.print_text(std::string_view(&c, 1), tp::LineEnd::none);
        out += renderer.render(model);
    }
    for (int n = 0; n < 40; ++n) {
        model.end_of_line();
    }
    out += renderer.render(model);
    model.move_cursor(25, 1);
    model.print_text(std::string(80, 'x'), tp::LineEnd::none);
    out += renderer.render(model);
    model.forget_contents();
    renderer.forget();
    model.move_cursor(3, 4);
    model.print_text("after a screen", tp::LineEnd::end);
    out += renderer.render(model);
    out += renderer.finish();
    out += tp::LinuxConsole::cursor_query;
    expect_console_understands("touchpanel", out);
}

// pop's output for every shipped screen and for a screen without a file.
TEST(LinuxConsoleCodes, PopWritesOnlySequencesTheConsoleKnows) {
    std::string out;
    int screens = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SHIPPED_SCREENS_DIR)) {
        out += pop::render(pop::parse_screen(tp::test::read_file(entry.path())));
        ++screens;
    }
    EXPECT_EQ(screens, 21);
    out += pop::render(pop::name_screen("SCR23"));
    expect_console_understands("pop", out);
}

// The check itself: sequences the console does not know are caught.
TEST(LinuxConsoleCodes, UnknownSequencesAreCaught) {
    for (const char* foreign : {"\x1b[1;24;1;80r", "\x1b[?1049h", "\x1b]0;title\a", "\x1b[3 q"}) {
        const Split parts = split(foreign);
        ASSERT_FALSE(parts.controls.empty()) << foreign;
        EXPECT_FALSE(known_to_the_console(parts.controls.front())) << parts.controls.front();
    }
    EXPECT_FALSE(split("\xc2\x9b"
                       "1m")
                     .faults.empty());
    EXPECT_FALSE(split("\x0e").faults.empty());
}

} // namespace
