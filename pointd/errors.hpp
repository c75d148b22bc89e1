#pragma once
// The one error type of pointd's device, FIFO and file layers: a
// `PointdError` carries a complete message for the user ("cannot open
// /dev/input/event3: Permission denied"); main prints it and exits with
// status 1. Where a system call failed, `error()` is its errno (else 0).
// Every path, name or text from outside in a message is quoted through
// tp::escaped (tp/escaped_bytes.hpp), the one rule of every program.

#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pointd {

class PointdError : public std::runtime_error {
  public:
    explicit PointdError(const std::string& message, int error = 0)
        : std::runtime_error(message), m_error(error) {}
    int error() const noexcept { return m_error; }

  private:
    int m_error;
};

inline std::string errno_text(int error) {
    return std::strerror(error);
}

// Joins texts into one message. (Chains of + that begin with a literal and a
// temporary string trip a false -Wrestrict in GCC 12.)
template <typename... Parts> std::string concat(const Parts&... parts) {
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

} // namespace pointd
