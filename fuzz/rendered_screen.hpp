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
// Both are meant to run after every update of a fuzz run, so they cost what
// the update changed rather than the whole screen.

#include "touchpanel/channels/console_model.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tp::fuzz {

class RenderedScreen {
  public:
    RenderedScreen();

    // Reads one piece of the renderer's output; a description of the first
    // violation, or nothing.
    std::optional<std::string> feed(std::string_view bytes);
    // Another program drew on the terminal: cells, cursor and scroll region
    // are unknown until the renderer sets them again. Every cell the model
    // knows at the next comparison is compared.
    void forget();
    // Every cell the model knows against the screen, and the cursor. A row
    // that neither the bytes fed nor the model changed since the last
    // comparison with the same model is known to agree and is not looked at
    // again, so a comparison costs what changed, not the whole screen.
    std::optional<std::string> compare(const ConsoleModel& model);

    int bells() const { return m_bells; }

  private:
    // Cells hold the code point shown; bytes 0 and 32 share the blank.
    static constexpr char32_t unknown = 0xFFFFFFFF;
    static constexpr int rows = ConsoleModel::rows;
    static constexpr int columns = ConsoleModel::columns;
    using ModelRows = std::array<std::uint16_t, rows * columns>;
    using Cells = std::array<char32_t, rows * columns>;

    // Each reader consumes what it recognises and returns true, or sets
    // m_violation and returns false.
    bool sequence(std::string_view bytes, std::size_t& at);
    bool glyph(std::string_view bytes, std::size_t& at);
    // Reads the printable ASCII from `at` that fits before column 80;
    // returns where it stopped.
    std::size_t plain_run(std::string_view bytes, std::size_t at);
    bool line_feed();
    bool violation(std::string what) {
        m_violation = std::move(what);
        return false;
    }
    std::optional<std::string> compare_row(const ConsoleModel& model, int row) const;
    // Where a cell of the screen is kept, in m_cells and m_model_seen alike.
    std::size_t index(int row, int column) const {
        return static_cast<std::size_t>(m_slots[static_cast<std::size_t>(row - 1)] * columns +
                                        (column - 1));
    }
    char32_t& cell(int row, int column) { return m_cells[index(row, column)]; }
    char32_t cell(int row, int column) const { return m_cells[index(row, column)]; }
    void mark_changed(int row) { m_changed |= 1U << row; }

    Cells m_cells{};
    // The place of each row of the screen in m_cells and m_model_seen: a
    // scroll moves the places, not the cells.
    std::array<int, rows> m_slots{};
    bool m_cursor_known = false;
    int m_row = 1;
    int m_column = 1;
    bool m_pending_wrap = false;
    // The scroll region, rows m_top to m_bottom; 0 when unknown.
    int m_top = 0;
    int m_bottom = 0;
    int m_bells = 0;
    std::string m_violation;
    // Bit r: row r of the screen changed since the last comparison.
    std::uint32_t m_changed = ~0U;
    // The model's cells at the last comparison, and which model that was.
    ModelRows m_model_seen{};
    const ConsoleModel* m_model = nullptr;
};

} // namespace tp::fuzz
