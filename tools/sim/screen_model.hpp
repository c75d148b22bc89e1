#pragma once
// ScreenModel: the sim's own picture of the terminal's console, rebuilt from
// the bytes the terminal and the pop-up utility write to it, so that the sim
// needs no window, tmux or terminal emulator.
//
// It reads the small ECMA-48 vocabulary those programs speak and passes over
// the rest: UTF-8 glyphs (an invalid sequence shows as U+FFFD), CR, LF (down
// a row, scrolling inside the scroll region), BS, BEL (counted), ESC 7 and
// ESC 8 (save and restore the cursor), and the control sequences CUP (H, f),
// DECSTBM (r), cursor moves (A B C D), erase in display and line (J, K) and
// the device status report (6 n), whose answer it hands back for the caller
// to write to the keyboard side. SGR, modes and any other sequence change
// nothing. Writing column 80 leaves a pending wrap, as a VT100 does.
// A sequence longer than 32 bytes is dropped whole. Pure; cannot fail.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tp::sim {

class ScreenModel {
  public:
    static constexpr int rows = 25;
    static constexpr int columns = 80;

    ScreenModel();

    // Reads a piece of console output; returns the bytes the terminal would
    // answer with (cursor position reports), empty for most output.
    std::string feed(std::string_view bytes);

    // Row 1-25 as UTF-8 text, trailing blanks cut.
    std::string row(int number) const;
    // The glyph in row 1-25, column 1-80.
    char32_t glyph(int row, int column) const {
        return m_cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
    }
    int cursor_row() const { return m_row; }
    int cursor_column() const { return m_column; }
    std::uint64_t bells() const { return m_bells; }
    // Grows with every change of a cell, so a caller can tell that the
    // picture changed without comparing it.
    std::uint64_t changes() const { return m_changes; }

  private:
    void put(char32_t glyph);
    void line_feed();
    void scroll_up();
    void control_sequence(std::string_view parameters, char final_byte, std::string& answer);
    void erase(int row, int from, int to);
    char32_t& cell(int row, int column) {
        return m_cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
    }

    enum class State { text, escape, sequence, utf8 };

    std::array<char32_t, rows * columns> m_cells{};
    int m_row = 1;
    int m_column = 1;
    bool m_pending_wrap = false;
    int m_top = 1;
    int m_bottom = rows;
    int m_saved_row = 1;
    int m_saved_column = 1;
    std::uint64_t m_bells = 0;
    std::uint64_t m_changes = 0;

    State m_state = State::text;
    std::string m_sequence;
    char32_t m_code_point = 0;
    int m_utf8_left = 0;
};

} // namespace tp::sim
