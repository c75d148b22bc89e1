// The host line reader and the screen command dispatcher.

#include "touchpanel/outside/popup_utility.hpp"
#include "touchpanel/terminal.hpp"

#include <array>

namespace tp {

namespace {

// The two dialog actions read further host lines, the first only draws, and "nothing" accepts a
// line silently so that it is not reported as unknown.
enum class Action { show_screen, prompt_dialog, text_dialog, nothing };

struct ScreenCommand {
    std::string_view line;
    Action action;
};

// Looked up in this order; the first entry equal to the host line wins.
// clang-format off
constexpr auto screen_commands = std::to_array<ScreenCommand>({
    {"SCR0", Action::show_screen},   {"SCR1", Action::prompt_dialog},
    {"SCR2", Action::show_screen},   {"SCR3", Action::text_dialog},
    {"SCR4", Action::show_screen},   {"SCR5", Action::show_screen},
    {"SCR6", Action::show_screen},   {"SCR7", Action::show_screen},
    {"SCR8", Action::show_screen},   {"SCR9", Action::show_screen},
    {"SCR10", Action::show_screen},  {"SCR11", Action::show_screen},
    {"SCR12", Action::nothing},      {"SCR13", Action::show_screen},
    {"SCR14", Action::show_screen},  {"SCR15", Action::show_screen},
    {"SCR16", Action::show_screen},  {"SCR17", Action::show_screen},
    {"SCR18", Action::nothing},      {"SCR19", Action::nothing},
    {"SCR20", Action::show_screen},  {"SCR21", Action::show_screen},
    {"SCR22", Action::show_screen},  {"SCR27", Action::show_screen},
});
// clang-format on

// The checkpoint that showing a screen carries.
Checkpoint screen_checkpoint(std::string_view name) {
    if (name == "SCR1") {
        return checkpoint::prompt_dialog;
    }
    // "SCR3" carries the pass-through's number because pass_text_through shows it in the middle of
    // its own steps.
    if (name == "SCR0" || name == "SCR2" || name == "SCR3") {
        return checkpoint::text_pass_through;
    }
    return checkpoint::other_screens;
}

// The 1-based position of the first line feed, 0 when there is none.
int first_line_feed(const ByteString& text) {
    // Adding 1 keeps 0 free to mean "none": "AB\nC" gives 3, and a line feed in front gives 1.
    const auto at = text.find('\n');
    return at == ByteString::npos ? 0 : static_cast<int>(at) + 1;
}

} // namespace

// Takes the names from the dispatcher's own table, in its order. "SCR1" and "SCR3" are included
// since their dialogs draw them. The views point at string literals, so they outlive the returned
// vector.
std::vector<std::string_view> shown_screens() {
    std::vector<std::string_view> names;
    for (const ScreenCommand& command : screen_commands) {
        if (command.action != Action::nothing) {
            names.push_back(command.line);
        }
    }
    return names;
}

void Terminal::show_screen(std::string_view name) {
    Routine r = routine();
    r.step(screen_checkpoint(name));
    // The qualifier is needed: without it the name would find this member function instead of the
    // free one.
    tp::show_screen(m_channels, name);
}

void Terminal::remove_line_feeds(ByteString& text) {
    for (;;) {
        const int lf_position = first_line_feed(text);
        if (lf_position == 0) {
            return;
        }
        text.erase(static_cast<std::size_t>(lf_position - 1), 1);
    }
}

// Blocks until a line that is not empty arrives, then strips its line feeds. The empty test comes
// before the removal, so a line made of line feeds alone is returned as an empty host_line.
void Terminal::read_host_line() {
    Routine r = routine();
    TerminalState& s = m_state;
    r.step(checkpoint::keypad_send);
    do {
        r.step(checkpoint::reader);
        s.host_line = m_channels.read_line(host_channel);
    } while (s.host_line.empty());
    // The last pass finds nothing and returns: "\nSCR4" loses position 1 in the first pass and
    // leaves in the second. The checkpoint moves through reader, removal and dispatcher on each
    // pass, so a fault shows which part was running.
    for (;;) {
        r.step(checkpoint::reader);
        const int lf_position = first_line_feed(s.host_line);
        r.step(checkpoint::reader_removal);
        if (lf_position != 0) {
            s.host_line.erase(static_cast<std::size_t>(lf_position - 1), 1);
        }
        r.step(checkpoint::dispatcher);
        if (lf_position == 0) {
            return;
        }
    }
}

void Terminal::dispatch_screen_command() {
    // The dispatcher nests once per "SCR3" conversation; past the bound the
    // terminal stops as it would on an exhausted call stack.
    if (m_nesting >= m_nesting_limit) {
        // Thrown before the count is raised, so the outer levels still bring it back to its
        // starting value.
        throw InternalFault(InternalFaultKind::out_of_stack_space);
    }
    ++m_nesting;
    // A destructor lowers the count, so it stays right when a fault or a break leaves the
    // dispatcher early.
    struct Unnest {
        int& nesting;
        ~Unnest() { --nesting; }
    } unnest{m_nesting};

    Routine r = routine();
    TerminalState& s = m_state;
    r.step(checkpoint::dispatcher);
    s.dispatch_copy = s.host_line;
    r.step(checkpoint::dispatcher);
    for (const ScreenCommand& command : screen_commands) {
        // The whole line must match: "SCR1" does not select "SCR10", and a trailing space makes
        // the command unknown.
        if (s.dispatch_copy != command.line) {
            continue;
        }
        switch (command.action) {
        case Action::show_screen:
            show_screen(command.line);
            break;
        case Action::prompt_dialog:
            run_prompt_dialog();
            break;
        case Action::text_dialog:
            run_text_dialog();
            break;
        case Action::nothing:
            break;
        }
        // Leave at once: a text dialog has by now read another line and dispatched it, so
        // host_line and dispatch_copy may hold a different command.
        return;
    }
    r.step(checkpoint::dispatcher);
    m_channels.print_text("UNKNOWN CALL FOR SCREEN", LineEnd::none);
    m_channels.print_text(s.host_line, LineEnd::end);
}

} // namespace tp
