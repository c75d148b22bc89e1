#pragma once
// The renderer: turns the console model into ECMA-48 bytes for a real
// terminal, sending only what changed since the last call.
//
// It keeps a shadow of what it drew. Each `render` first replays the model's
// scrolls with the terminal's own scrolling (scroll region rows 1-24, cursor
// to row 24, one line feed per scroll) and shifts the shadow the same way,
// then rewrites the cells that differ from the shadow (one cursor position
// per run on a row; a few unchanged cells between two runs are written
// again when that is shorter than the position after them, so text with
// spaces goes out as text), then rings the bells, then puts the cursor where the
// model has it (a pending wrap at column 81 is shown at column 80).
//
// Every cell is written as its code page 437 glyph in UTF-8 (cp437.hpp), so
// no data byte reaches the terminal raw. The terminal is never left to wrap
// or scroll by itself: after writing column 80 the next write is always
// positioned first. A cell the shadow does not know (at the start, or after
// `forget`, when another program drew on the screen) is always rewritten;
// a cell the model does not know is left alone. The first output after
// construction or `forget` resets the attributes and sets the scroll region.
// Pure: no I/O, cannot fail.

#include "touchpanel/channels/console_model.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace tp {

class Renderer {
  public:
    Renderer();

    // The bytes that bring the terminal up to date with `model`; takes the
    // model's bells and scrolls.
    std::string render(ConsoleModel& model);
    // The same bytes appended to `out`, whose room a caller can keep from one
    // update to the next.
    void render_into(std::string& out, ConsoleModel& model);
    // Someone else drew on the terminal: nothing drawn before can be trusted,
    // neither cells nor attributes nor the scroll region.
    void forget();
    // The bytes that hand the terminal back at the end: the whole screen
    // scrolls again, the cursor stands at the start of the row below the
    // last output, and it is visible. Empty when nothing was ever drawn.
    std::string finish() const;

    // Escape sequences, for the console and the tests.
    static std::string cursor_to(int row, int column);
    static void append_cursor_to(std::string& out, int row, int column);
    static constexpr const char* set_scroll_region = "\x1b[1;24r";
    static constexpr const char* reset_scroll_region = "\x1b[r";
    static constexpr const char* normal_attributes = "\x1b[0m";
    static constexpr const char* show_cursor = "\x1b[?25h";

  private:
    using Cells = std::array<std::uint16_t, ConsoleModel::rows * ConsoleModel::columns>;
    static std::size_t index(int row, int column) {
        return static_cast<std::size_t>((row - 1) * ConsoleModel::columns + (column - 1));
    }
    void scroll(std::string& out, int count);
    // Only the rows in `changed` (bit row - 1) are compared with the shadow.
    void draw_cells(std::string& out, const ConsoleModel& model, std::uint32_t changed);
    // Writes the unchanged cells from `next` up to `column` of a row again
    // when that takes no more bytes than a cursor position; false (nothing
    // written) when it would take more, or a cell of them is unknown.
    static bool rewrite_gap(std::string& out, const std::uint16_t* wanted_row, int row, int next,
                            int column);
    int last_row_drawn() const;

    Cells m_shadow{};
    bool m_prepared = false;
    bool m_drawn = false;
    // Where the last output left the terminal's cursor; row 0 when unknown.
    CursorPosition m_cursor{0, 0};
};

} // namespace tp
