// The console: arbitrary bytes through the console model's print_text and the
// renderer, with the operations around them (cursor moves, clearing, bells,
// numbers, another program drawing) in any order, rendered at any moment.
//
// The input is a list of operations, each an opcode byte and its operands:
//   0 L text     print_text, no line end     (L: a length byte; F0-FF stand
//   1 L text     print_text with a line end   for (L - EF) * 64 bytes)
//   2 r c        move_cursor(r, c), any values; off the grid it is fault 5
//   3            clear_screen
//   4            ring_bell
//   5 b b b b    print_number of a 32-bit value
//   6            end_of_line
//   7            render
//   8 r c        another program drew and left the cursor at (r - 64, c - 64)
// Opcodes count modulo 9; missing operand bytes are 0.
//
// Checked after every render: the bytes hold only glyphs and the renderer's
// own sequences (no data byte raw, no ESC or C1 code of data), and the screen
// they build agrees with the model, cursor included. At the end the bells
// heard equal the bells rung, and the hand-back bytes are clean too.

#include "fuzz/fuzz_check.hpp"
#include "fuzz/rendered_screen.hpp"
#include "touchpanel/channels/console_model.hpp"
#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/renderer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

using tp::ConsoleModel;
using tp::fuzz::check;
using tp::fuzz::fail;

class Operands {
  public:
    explicit Operands(std::span<const std::uint8_t> input) : m_input(input) {}

    bool done() const { return m_at >= m_input.size(); }
    std::uint8_t byte() { return done() ? 0 : m_input[m_at++]; }
    std::string_view bytes(std::size_t count) {
        count = std::min(count, m_input.size() - std::min(m_at, m_input.size()));
        const auto* start = reinterpret_cast<const char*>(m_input.data()) + m_at;
        m_at += count;
        return {start, count};
    }

  private:
    std::span<const std::uint8_t> m_input;
    std::size_t m_at = 0;
};

std::size_t text_length(std::uint8_t code) {
    constexpr std::uint8_t first_long = 0xF0;
    constexpr std::size_t long_unit = 64;
    return code < first_long ? code : static_cast<std::size_t>(code - (first_long - 1)) * long_unit;
}

struct Console {
    ConsoleModel model;
    tp::Renderer renderer;
    tp::fuzz::RenderedScreen screen;
    int bells_rung = 0;

    void render() {
        if (const auto violation = screen.feed(renderer.render(model))) {
            fail("the renderer wrote bytes it does not make", *violation);
        }
        if (const auto difference = screen.compare(model)) {
            fail("the screen differs from the console model", *difference);
        }
    }

    void print(std::string_view text, tp::LineEnd line_end) {
        bells_rung += static_cast<int>(std::count(text.begin(), text.end(), '\a'));
        model.print_text(text, line_end);
    }

    void move(int row, int column) {
        const tp::CursorPosition before = model.cursor();
        try {
            model.move_cursor(row, column);
        } catch (const tp::Fault& fault) {
            check(fault.code() == tp::fault_code::illegal_function_call,
                  "move_cursor raised a fault other than 5");
            check(model.cursor() == before, "a refused cursor move moved the cursor");
            return;
        }
        check(row >= 1 && row <= ConsoleModel::rows && column >= 1 &&
                  column <= ConsoleModel::columns,
              "move_cursor accepted a place off the grid");
    }

    void drawn_over(int row, int column) {
        model.forget_contents();
        model.set_cursor({row, column});
        renderer.forget();
        screen.forget();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Operands in({data, size});
    Console console;
    while (!in.done()) {
        switch (in.byte() % 9) {
        case 0:
            console.print(in.bytes(text_length(in.byte())), tp::LineEnd::none);
            break;
        case 1:
            console.print(in.bytes(text_length(in.byte())), tp::LineEnd::end);
            break;
        case 2: {
            const int row = in.byte();
            console.move(row, in.byte());
            break;
        }
        case 3:
            console.model.clear_screen();
            break;
        case 4:
            console.model.ring_bell();
            ++console.bells_rung;
            break;
        case 5: {
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                value = (value << 8) | in.byte();
            }
            console.model.print_number(static_cast<std::int32_t>(value), tp::LineEnd::none);
            break;
        }
        case 6:
            console.model.end_of_line();
            break;
        case 7:
            console.render();
            break;
        default: {
            const int row = in.byte() - 64;
            console.drawn_over(row, in.byte() - 64);
            break;
        }
        }
    }
    console.render();
    check(console.screen.bells() == console.bells_rung,
          "the bells heard differ from the bells rung", [&] {
              return std::to_string(console.screen.bells()) + " heard, " +
                     std::to_string(console.bells_rung) + " rung";
          });
    if (const auto violation = console.screen.feed(console.renderer.finish())) {
        fail("handing the terminal back wrote bytes the renderer does not make", *violation);
    }
    return 0;
}
