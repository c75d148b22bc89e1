/*
 * Follows the terminal's course from what each side sends, to tell what it waits for. host_sent()
 * cuts the host's bytes into lines, and host_line() hands each to a line wait or queues it;
 * terminal_sent() ends the expected wait or restarts the model at the place the line proves. run()
 * then steps the top frame of m_frames, where a dialog lies above the pass that started it, until
 * a wait lacks its input. Pass and dialogs share m_host_line and m_keypad_pending, so what a
 * dialog leaves there decides how its pass goes on.
 */
#include "tools/demo/terminal_model.hpp"

#include <algorithm>
#include <utility>

namespace tp::demo {

namespace {

// More than a person types ahead; the terminal's own queue holds 512 bytes.
constexpr std::size_t max_queued_lines = 64;
constexpr std::size_t max_line = 512;

// The main loop dispatches a line it takes itself only when it looks like a
// screen command.
bool looks_like_screen_command(const std::string& line) {
    // At most three characters may follow SCR: SCR10 passes, SCR1234 with its seven characters
    // does not.
    return line.starts_with("SCR") && line.size() < 7;
}

// The commands whose screen is drawn: the ports take nothing meanwhile.
bool draws_a_screen(const std::string& line) {
    // SCR1 and SCR3 are left out because dispatch() gives them to dialogs, which clear the waiting
    // input themselves.
    static const std::vector<std::string> screens{
        "SCR0",  "SCR2",  "SCR4",  "SCR5",  "SCR6",  "SCR7",  "SCR8",  "SCR9",  "SCR10", "SCR11",
        "SCR13", "SCR14", "SCR15", "SCR16", "SCR17", "SCR20", "SCR21", "SCR22", "SCR27"};
    return std::ranges::find(screens, line) != screens.end();
}

bool is_line_wait(TerminalWait wait) {
    return wait == TerminalWait::idle || wait == TerminalWait::host_line ||
           wait == TerminalWait::prompt_line;
}

// A is left out: terminal_sent() takes it earlier, as the answer to the OK button.
bool is_key_code(std::string_view line) {
    return line.size() == 1 && std::string_view("10458C9").find(line[0]) != std::string_view::npos;
}

// Steps of a pass, as the main loop numbers them.
enum PassStep {
    // The numbers do not give the running order: 130 to 132 follow 13, and 140 follows 14.
    pass_dispatch = 11,
    pass_scr0 = 12,
    pass_keypad = 13,
    pass_after_key = 130,
    pass_after_key_dispatch = 131,
    pass_drop_request = 132,
    pass_one_more = 14,
    pass_one_more_dispatch = 140,
    pass_end = 15,
};

} // namespace

std::string_view wait_text(TerminalWait wait) {
    switch (wait) {
    case TerminalWait::idle:
        return "the terminal is idle: it takes the next host line (a screen command such as "
               "SCR4) or a message from the auxiliary device";
    case TerminalWait::host_line:
        return "the terminal waits for a host line (a screen command such as SCR4)";
    case TerminalWait::prompt_line:
        return "the terminal waits for the prompt: the host line after SCR1";
    case TerminalWait::host_text:
        return "the terminal shows the host's text as it comes and waits for EOT (code 4, "
               "Ctrl+D) to end it";
    case TerminalWait::acknowledge:
        return "the terminal waits for a touch of OK (A) on the panel";
    case TerminalWait::keypad:
        return "the terminal waits for a key on the keypad (1 0 4 5 8 9 or C)";
    }
    // Reached only by a value outside the enumeration; without a default case a compiler can warn
    // when a new wait has no text.
    return {};
}

std::vector<std::string> TerminalModel::take_notes() {
    return std::exchange(m_notes, {});
}

// Each call counts as one chunk, so the split matters: in a text wait, "done" and EOT in one call
// leave the wait standing, while EOT as the first byte of the next call ends it.
void TerminalModel::host_sent(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (m_waiting && m_wait == TerminalWait::host_text) {
            // Text goes to the screen in chunks; EOT first in a chunk ends
            // it and drops the rest of that chunk.
            if (bytes[i] == '\x04') {
                resume();
            }
            return;
        }
        if (bytes[i] == '\r') {
            host_line(std::exchange(m_partial, {}));
        } else if (m_partial.size() < max_line) {
            // Bytes past max_line are dropped, but the line still runs to its carriage return and
            // is then taken in its shortened form.
            m_partial += bytes[i];
        }
    }
}

// A line that comes during an acknowledge or keypad wait is kept for the next line wait; with 64
// already queued it is dropped.
void TerminalModel::host_line(std::string line) {
    if (m_waiting && is_line_wait(m_wait)) {
        give_line(std::move(line));
        run();
    } else if (m_queued.size() < max_queued_lines) {
        m_queued.push_back(std::move(line));
    }
}

void TerminalModel::give_line(std::string line) {
    // A leading line feed hides a command here: "\nSCR4" does not start with SCR, so the pass does
    // not dispatch it.
    if (m_wait == TerminalWait::idle) {
        // The loop takes a line as it stands, line feeds and all.
        m_host_line = std::move(line);
        m_frames.push_back({Routine::pass, pass_dispatch});
        m_waiting = false;
        return;
    }
    // The host line reader skips empty lines and removes every line feed.
    if (line.empty()) {
        // m_waiting stays true, so the same wait takes the next line instead.
        return;
    }
    std::erase(line, '\n');
    m_host_line = std::move(line);
    m_waiting = false;
}

// A line of no known form changes nothing.
void TerminalModel::terminal_sent(std::string_view line) {
    if (line.size() == 8) {
        // A relayed message: only the idle loop relays, and then reads a line.
        if (!m_waiting || m_wait != TerminalWait::idle) {
            restart({});
        }
        m_frames.push_back({Routine::pass, pass_dispatch});
        // run() is not needed: the queue is empty here, since run() stops at a line wait only when
        // it is, and restart() clears it.
        wait_for(TerminalWait::host_line, m_frames.back(), pass_dispatch);
    } else if (line == "READY") {
        // In these two waits the model is already inside the text dialog; a restart would forget
        // an EOT it has already counted.
        if (!m_waiting ||
            (m_wait != TerminalWait::host_text && m_wait != TerminalWait::acknowledge)) {
            restart({{Routine::pass, pass_scr0}, {Routine::text_dialog, 0}});
            run();
        }
    } else if (line == "A") {
        if (m_waiting && m_wait == TerminalWait::acknowledge) {
            resume();
        } else {
            restart({{Routine::pass, pass_scr0}, {Routine::text_dialog, 2}});
            run();
        }
    } else if (is_key_code(line)) {
        if (m_waiting && m_wait == TerminalWait::keypad) {
            resume();
        } else {
            restart({{Routine::pass, pass_after_key}});
            run();
        }
    }
}

// Queued lines go, but a begun line in m_partial, the last host line and a pending key request
// stay.
void TerminalModel::restart(std::vector<Frame> frames) {
    m_frames = std::move(frames);
    m_queued.clear();
    m_waiting = false;
}

// Blocks nothing itself: the caller must return to run(), which sees m_waiting. The frame goes on
// at resume_step once the wait ends.
void TerminalModel::wait_for(TerminalWait wait, Frame& frame, int resume_step) {
    frame.step = resume_step;
    m_wait = wait;
    m_waiting = true;
}

void TerminalModel::resume() {
    m_waiting = false;
    run();
}

void TerminalModel::run() {
    for (;;) {
        // An empty stack is the idle state; it has no frame of its own, and give_line() pushes the
        // next pass.
        if (!m_waiting && m_frames.empty()) {
            m_wait = TerminalWait::idle;
            m_waiting = true;
        }
        if (m_waiting) {
            if (!is_line_wait(m_wait) || m_queued.empty()) {
                return;
            }
            std::string line = std::move(m_queued.front());
            m_queued.pop_front();
            give_line(std::move(line));
            continue;
        }
        Frame& frame = m_frames.back();
        switch (frame.routine) {
        case Routine::pass:
            run_pass(frame);
            break;
        case Routine::prompt_dialog:
            run_prompt_dialog(frame);
            break;
        case Routine::text_dialog:
            run_text_dialog(frame);
            break;
        }
    }
}

// Callers set their frame's step before this call, because push_back may move the frames and leave
// their reference dangling.
void TerminalModel::dispatch() {
    if (m_host_line == "SCR1") {
        m_frames.push_back({Routine::prompt_dialog, 0});
    } else if (m_host_line == "SCR3") {
        m_frames.push_back({Routine::text_dialog, 0});
    } else if (draws_a_screen(m_host_line)) {
        // Input sent ahead is lost: with SCR4 and SCR5 queued during a keypad wait, taking SCR4
        // drops SCR5.
        m_partial.clear();
        m_queued.clear();
    }
}

// SCR1 from idle shows the path: pass_dispatch pushes the prompt dialog, which takes the prompt
// and sets the key request; pass_keypad then waits for a key, pass_after_key for a host line, and
// pass_one_more for another before the pass ends.
void TerminalModel::run_pass(Frame& frame) {
    switch (frame.step) {
    case pass_dispatch:
        frame.step = pass_scr0;
        if (looks_like_screen_command(m_host_line)) {
            dispatch();
        }
        return;
    case pass_scr0:
        frame.step = m_host_line == "SCR0" ? pass_end : pass_keypad;
        return;
    case pass_keypad:
        if (m_keypad_pending) {
            wait_for(TerminalWait::keypad, frame, pass_after_key);
        } else {
            frame.step = pass_one_more;
        }
        return;
    case pass_after_key:
        m_keypad_pending = false;
        wait_for(TerminalWait::host_line, frame, pass_after_key_dispatch);
        return;
    case pass_after_key_dispatch:
        frame.step = pass_drop_request;
        if (m_host_line == "SCR1") {
            m_notes.emplace_back("SCR1 answered a key code: the terminal shows the prompt but asks "
                                 "for no key (it drops a key request made while it takes the line "
                                 "after a key code) and then reads one more host line");
        }
        dispatch();
        return;
    case pass_drop_request:
        m_keypad_pending = false;
        frame.step = pass_one_more;
        return;
    case pass_one_more:
        // m_host_line is the last line taken, which after SCR1 is the prompt and not the command,
        // so SCR1 with the prompt "Code" still waits for one more line.
        if (m_host_line != "SCR0" && m_host_line != "SCR1") {
            wait_for(TerminalWait::host_line, frame, pass_one_more_dispatch);
        } else {
            frame.step = pass_end;
        }
        return;
    case pass_one_more_dispatch:
        frame.step = pass_end;
        dispatch();
        return;
    default:
        if (m_keypad_pending) {
            m_notes.emplace_back("the key request waits: the terminal serves it once it has taken "
                                 "the next host line and shown that line's screen");
        }
        m_frames.pop_back();
        return;
    }
}

// Step 0 withdraws any older key request and step 1 makes a new one, which is left for the pass
// below to serve or drop.
void TerminalModel::run_prompt_dialog(Frame& frame) {
    if (frame.step == 0) {
        m_keypad_pending = false;
        wait_for(TerminalWait::prompt_line, frame, 1);
        return;
    }
    // The prompt has come; SCR1 is drawn and the prompt printed.
    m_partial.clear();
    m_queued.clear();
    m_keypad_pending = true;
    m_frames.pop_back();
}

// After OK the dialog takes one more host line and dispatches it before it ends, so the key
// request made in step 2 is looked at only after that line's screen.
void TerminalModel::run_text_dialog(Frame& frame) {
    switch (frame.step) {
    case 0:
        // SCR3 is drawn, READY sent; the text comes in chunks until EOT.
        m_partial.clear();
        m_queued.clear();
        wait_for(TerminalWait::host_text, frame, 1);
        return;
    case 1:
        wait_for(TerminalWait::acknowledge, frame, 2);
        return;
    case 2:
        m_keypad_pending = true;
        wait_for(TerminalWait::host_line, frame, 3);
        return;
    case 3:
        frame.step = 4;
        dispatch();
        return;
    default:
        m_frames.pop_back();
        return;
    }
}

} // namespace tp::demo
