// The error trap's report line and the ways the terminal stops.

#include "terminal.hpp"

#include <array>
#include <cstdio>

namespace tp {

namespace {

struct FaultMessage {
    int code;
    std::string_view message;
};

constexpr std::array<FaultMessage, 13> fault_messages{{
    {5, "Illegal function call"},
    {6, "Overflow"},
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
}};

constexpr std::string_view key_prompt = "Hit any key to return to system";

// A code position for the location part of the stop notice: the module's
// segment and the checkpoint as offset.
std::string code_position(Checkpoint at) {
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%04X:%04X", 0x1000U, static_cast<unsigned>(at));
    return text.data();
}

bool stops_without_location(InternalFaultKind kind) {
    return kind == InternalFaultKind::memory_arena_error || kind == InternalFaultKind::far_heap_corrupt;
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

void Terminal::report_fault(int code) {
    // From here on no fault is trapped again and no timer occurrence served.
    m_channels.set_in_error_report(true);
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
    try {
        m_channels.print_text("ERROR", LineEnd::none);
        m_channels.print_number(code, LineEnd::none);
        m_channels.print_text("AT LINE", LineEnd::none);
        m_channels.print_number(m_checkpoint, LineEnd::end);
    } catch (const Fault& fault) {
        stop_for_fault(fault.code(), checkpoint::acknowledge_button);
        return;
    }
    stop_for_fault(fault_code::no_resume, checkpoint::acknowledge_button);
}

void Terminal::stop_for_fault(int code, Checkpoint at) { stop(fault_message(code), at, true, true); }

void Terminal::stop_for_internal_fault(InternalFaultKind kind, Checkpoint at) {
    const bool memory_fault = stops_without_location(kind);
    stop(internal_fault_message(kind), at, !memory_fault, !memory_fault);
}

void Terminal::stop(std::string_view message, Checkpoint at, bool with_location, bool wait_for_key) {
    m_channels.set_in_error_report(true);
    try {
        m_channels.print_text("", LineEnd::end);
        std::string notice(message);
        if (with_location) {
            notice += " in line " + std::to_string(at) + " of module " + std::string(module_name) +
                      " at address " + code_position(at);
        }
        m_channels.print_text(notice, LineEnd::end);
    } catch (const Fault&) {
        // The notice is as far as it got; the channels are closed all the same.
    }
    m_channels.close_all_channels();
    if (wait_for_key) {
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
    m_channels.wait_for_key();
    m_channels.print_text("", LineEnd::end);
}

void Terminal::stop_for_break() {
    m_channels.set_in_error_report(true);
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
    m_channels.set_in_error_report(true);
    m_channels.close_all_channels();
}

} // namespace tp
