/*
 * Turns non-blocking reads into whole lines: each take makes one read of up to 512 bytes, adds it
 * to m_pending and cuts off what a CR or LF has ended, while an unfinished rest waits for the next
 * call.
 */
#include "setup/touch_reports.hpp"

#include "tp/retry_eintr.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace setup {

TouchReports::TouchReports(const std::string& path)
    : m_fd(tp::retry_eintr(
          [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); })) {}

std::vector<std::string> TouchReports::take(short revents) {
    std::vector<std::string> lines;
    if (m_ended || revents == 0) {
        return lines;
    }
    std::array<char, 512> bytes{};
    const ssize_t got =
        tp::retry_eintr([&] { return ::read(m_fd.get(), bytes.data(), bytes.size()); });
    if (got > 0) {
        m_pending.append(bytes.data(), static_cast<std::size_t>(got));
    } else if ((got == 0 && (revents & POLLHUP) != 0) || (got < 0 && errno != EAGAIN)) {
        m_ended = true;
    }
    for (auto end = m_pending.find_first_of("\r\n"); end != std::string::npos;
         end = m_pending.find_first_of("\r\n")) {
        // The LF of a CR LF pair leaves an empty piece, dropped here.
        if (end > 0) {
            lines.push_back(m_pending.substr(0, std::min(end, max_line)));
        }
        m_pending.erase(0, end + 1);
    }
    // Bounds what is kept between calls when no line end comes.
    if (m_pending.size() > max_line) {
        m_pending.clear();
    }
    return lines;
}

} // namespace setup
