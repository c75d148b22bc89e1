#pragma once
// Faults: how a failing operation ends the terminal.
//
// Every operation of the channel layer and every routine of the terminal that
// fails throws one of these; nothing returns an error value. A `Fault` carries
// a numbered code (1 to 255) and is reported by the terminal's error trap. An
// `InternalFault` is known only by its message and goes straight to the stop
// notice. `BreakKey` is the operator's Ctrl+C, `TerminateRequest` a SIGTERM or
// SIGHUP from the system; both end the terminal without a report line.
//
// A Fault may carry a detail: what the failure means in the platform's own
// terms ("host port TOUCHPANEL_COM1=/tmp is not a terminal device"). The
// console never shows it; it is for the diagnostics (diagnostics.hpp).

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tp {

// The codes the terminal's own operations can raise.
namespace fault_code {
inline constexpr int illegal_function_call = 5;
inline constexpr int overflow = 6;
inline constexpr int out_of_memory = 7;
inline constexpr int out_of_string_space = 14;
inline constexpr int no_resume = 19;
inline constexpr int file_not_found = 53;
inline constexpr int device_io_error = 57;
inline constexpr int input_past_end = 62;
inline constexpr int device_unavailable = 68;
inline constexpr int buffer_overflow = 69;
inline constexpr int permission_denied = 70;
inline constexpr int path_file_access_error = 75;
inline constexpr int path_not_found = 76;
} // namespace fault_code

class Fault : public std::exception {
  public:
    explicit Fault(int code) : m_code(code) {}
    Fault(int code, std::string detail)
        : m_code(code), m_detail(std::make_shared<const std::string>(std::move(detail))) {}
    int code() const noexcept { return m_code; }
    // Empty when the fault was raised without one.
    std::string_view detail() const noexcept {
        return m_detail ? std::string_view(*m_detail) : std::string_view();
    }
    const char* what() const noexcept override { return "terminal fault"; }

  private:
    int m_code;
    // Shared, so that copying the fault as it is thrown cannot fail.
    std::shared_ptr<const std::string> m_detail;
};

enum class InternalFaultKind {
    out_of_stack_space,
    string_space_corrupt,
    memory_arena_error,
    far_heap_corrupt,
};

class InternalFault : public std::exception {
  public:
    explicit InternalFault(InternalFaultKind kind) : m_kind(kind) {}
    InternalFaultKind kind() const noexcept { return m_kind; }
    const char* what() const noexcept override { return "internal fault"; }

  private:
    InternalFaultKind m_kind;
};

class BreakKey : public std::exception {
  public:
    const char* what() const noexcept override { return "break key"; }
};

class TerminateRequest : public std::exception {
  public:
    const char* what() const noexcept override { return "terminate request"; }
};

// The longest byte string the terminal holds; a line that would grow past it
// is fault 14.
inline constexpr std::size_t max_string_length = 32767;

} // namespace tp
