#pragma once
// What the operator's terminal shows, rebuilt from the bytes the renderer
// writes: a strict reader of the renderer's own vocabulary and nothing more.
//
// The vocabulary: code page 437 glyphs in UTF-8, line feed, carriage return,
// bell, and the sequences ESC [ 0 m, ESC [ 1 ; 24 r, ESC [ r, ESC [ ? 25 h and
// ESC [ row ; column H (row 1-25, column 1-80). Everything else is a
// violation: a raw control byte, an ESC or C1 code that is not one of those
// sequences, a malformed UTF-8 sequence or a code point that is no glyph, a
// glyph written where the cursor's place is unknown (after another program
// drew) or at a pending wrap (the terminal would wrap by itself), a line feed
// before a scroll region is set. So any byte of data that reached the
// terminal raw shows up here.
//
// `compare` then checks the screen against the console model: every cell the
// model knows shows its glyph, and the cursor stands where the model has it.

#include "console_model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tp::fuzz {

class RenderedScreen {
  public:
    RenderedScreen();

    // Reads one piece of the renderer's output; a description of the first
    // violation, or nothing.
    std::optional<std::string> feed(std::string_view bytes);
    // Another program drew on the terminal: cells, cursor and scroll region
    // are unknown until the renderer sets them again.
    void forget();
    std::optional<std::string> compare(const ConsoleModel& model) const;

    int bells() const { return m_bells; }

  private:
    // Cells hold the code point shown; bytes 0 and 32 share the blank.
    static constexpr char32_t unknown = 0xFFFFFFFF;
    static constexpr int rows = ConsoleModel::rows;
    static constexpr int columns = ConsoleModel::columns;

    std::optional<std::string> sequence(std::string_view bytes, std::size_t& at);
    std::optional<std::string> glyph(std::string_view bytes, std::size_t& at);
    std::optional<std::string> line_feed();
    char32_t& cell(int row, int column) {
        return m_cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
    }
    char32_t cell(int row, int column) const {
        return m_cells[static_cast<std::size_t>((row - 1) * columns + (column - 1))];
    }

    std::array<char32_t, rows * columns> m_cells{};
    bool m_cursor_known = false;
    int m_row = 1;
    int m_column = 1;
    bool m_pending_wrap = false;
    // The scroll region, rows m_top to m_bottom; 0 when unknown.
    int m_top = 0;
    int m_bottom = 0;
    int m_bells = 0;
};

} // namespace tp::fuzz
