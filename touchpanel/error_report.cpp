// The error trap's report line and the ways the terminal stops.

#include "touchpanel/terminal.hpp"

#include <array>
#include <cstdio>

namespace tp {

namespace {

struct FaultMessage {
    int code;
    std::string_view message;
};

// The codes the stop notice knows by name; every other code is shown as
// "Unprintable error".
constexpr auto fault_messages = std::to_array<FaultMessage>({
    {5, "Illegal function call"},
    {7, "Out of memory"},
    {14, "Out of string space"},
    {19, "No RESUME"},
    {53, "File not found"},
    {57, "Device I/O error"},
    {62, "Input past end of file"},
    {68, "Device unavailable"},
    {69, "Communication-buffer overflow"},
    {70, "Permission denied"},
    {75, "Path/File access error"},
    {76, "Path not found"},
});

constexpr std::string_view key_prompt = "Hit any key to return to system";

// The stop notice up to its code position.
std::string stop_location(std::string_view message, Checkpoint at) {
    std::string notice(message);
    notice.append(" in line ").append(std::to_string(at));
    notice.append(" of module ").append(Terminal::module_name);
    return notice;
}

// A code position for the location part of the stop notice: the module's
// segment and the checkpoint as offset.
std::string code_position(Checkpoint at) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04X:%04X", 0x1000U, static_cast<unsigned>(at));
    return text.data();
}

std::string notice_text(std::string_view message, Checkpoint at) {
    std::string notice = stop_location(message, at);
    notice.append(" at address ").append(code_position(at));
    return notice;
}

} // namespace

std::string_view fault_message(int code) {
    for (const FaultMessage& entry : fault_messages) {
        if (entry.code == code) {
            return entry.message;
        }
    }
    return "Unprintable error";
}

std::string_view internal_fault_message(InternalFaultKind kind) {
    switch (kind) {
    case InternalFaultKind::out_of_stack_space:
        return "Out of stack space";
    case InternalFaultKind::string_space_corrupt:
        return "String space corrupt";
    case InternalFaultKind::memory_arena_error:
        return "DOS memory-arena error";
    case InternalFaultKind::far_heap_corrupt:
        return "Far heap corrupt";
    }
    return "Unprintable error";
}

// Runs one way of stopping. A fault inside it is not trapped again: it goes
// to the stop with its own code, once; whatever goes wrong in that stop ends
// it where it stands. Every way out closes the channels, so the ports and the
// keyboard are put back and `run` still returns.
void Terminal::finish(const std::function<void()>& stop_routine) {
    try {
        stop_routine();
        return;
    } catch (const Fault& fault) {
        try {
            stop_for_fault(fault.code(), checkpoint::error_report);
            return;
        } catch (const Fault&) {
        } catch (const TerminateRequest&) {
        }
    } catch (const TerminateRequest&) {
    }
    close_channels_quietly();
}

void Terminal::close_channels_quietly() {
    try {
        m_channels.close_all_channels();
    } catch (const Fault&) {
    } catch (const TerminateRequest&) {
    }
}

void Terminal::report_fault(int code, std::string_view detail) {
    // From here on no fault is trapped again and no timer occurrence served.
    m_channels.enter_error_report();
    // The report is a step like any other: a break key pressed while the
    // failing step could not be interrupted (a touch read) is taken here,
    // before the report line.
    try {
        m_channels.poll_events();
    } catch (const BreakKey&) {
        stop_for_break();
        return;
    } catch (const TerminateRequest&) {
        stop_for_terminate();
        return;
    }
    m_channels.note_fault(code, m_checkpoint, detail.empty() ? fault_message(code) : detail);
    m_channels.print_text("ERROR", LineEnd::none);
    m_channels.print_number(code, LineEnd::none);
    m_channels.print_text("AT LINE", LineEnd::none);
    m_channels.print_number(m_checkpoint, LineEnd::end);
    stop_for_fault(fault_code::no_resume, checkpoint::error_report, code);
}

// The trace names the stop by the fault that caused it: the reported one
// (the notice itself says "No RESUME"), or the fault that cut a stop short.
void Terminal::stop_for_fault(int code, Checkpoint at, std::optional<int> reported) {
    const std::string_view message = fault_message(code);
    m_channels.note_stop("fault " + std::to_string(reported.value_or(code)), Priority::error,
                         "stopped: " + stop_location(message, at));
    stop(message, at, StopForm::full);
}

void Terminal::stop_for_internal_fault(InternalFaultKind kind, Checkpoint at) {
    // The two memory faults leave the location out and do not wait.
    const bool memory_fault = kind == InternalFaultKind::memory_arena_error ||
                              kind == InternalFaultKind::far_heap_corrupt;
    const std::string_view message = internal_fault_message(kind);
    m_channels.note_stop("internal " + std::string(message), Priority::error,
                         "stopped: " +
                             (memory_fault ? std::string(message) : stop_location(message, at)));
    stop(message, at, memory_fault ? StopForm::message_alone : StopForm::full);
}

void Terminal::stop(std::string_view message, Checkpoint at, StopForm form) {
    m_channels.enter_error_report();
    // The notice begins on a new row, below an empty one when the cursor
    // already stood in column 1.
    m_channels.print_text("", LineEnd::end);
    m_channels.print_text(form == StopForm::full ? notice_text(message, at) : std::string(message),
                          LineEnd::end);
    m_channels.close_all_channels();
    if (form == StopForm::full) {
        wait_for_any_key();
    }
}

void Terminal::wait_for_any_key() {
    if (m_channels.console_redirected()) {
        return;
    }
    m_channels.print_text("", LineEnd::end);
    m_channels.print_text(key_prompt, LineEnd::none);
    m_channels.pause_briefly();
    m_channels.discard_typeahead();
    m_channels.wait_for_key(m_stop_wait);
    m_channels.print_text("", LineEnd::end);
}

void Terminal::stop_for_break() {
    m_channels.enter_error_report();
    m_channels.note_stop("break", Priority::warning, "stopped by the break key (Ctrl+C)");
    m_channels.discard_typeahead();
    // "*Break*" stands at the cursor: printed a byte at a time, so that only
    // the wrap at the end of a row can move it.
    for (const char c : std::string_view("*Break*")) {
        m_channels.print_text(std::string_view(&c, 1), LineEnd::none);
    }
    m_channels.close_all_channels();
    wait_for_any_key();
}

void Terminal::stop_for_terminate() {
    m_channels.enter_error_report();
    m_channels.note_stop("terminate", Priority::info,
                         "stopped by a terminate request (SIGTERM or SIGHUP)");
    m_channels.close_all_channels();
}

} // namespace tp
