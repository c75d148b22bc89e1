/*
 * Keeps the panel's present state and reports it through the FIFO. touch() and release() only
 * change the state and mark it due; service() writes, one report at a time, so of several changes
 * between two writes only the last is reported.
 */
#include "tools/harness/simulated_panel.hpp"

#include "tools/harness/posix_io.hpp"
#include "tp/write_all.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

namespace tp::harness {

using namespace std::chrono_literals;

std::string touch_report(const std::optional<Cell>& touch) {
    if (!touch) {
        return "0";
    }
    // Column 6, row 7 gives "T 006 007".
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "T %03d %03d", touch->column, touch->row);
    return text.data();
}

SimulatedPanel::SimulatedPanel(const std::string& fifo_path) {
    // mkfifo fails when the path already exists, so a leftover FIFO must be removed first.
    if (::mkfifo(fifo_path.c_str(), 0600) != 0) {
        throw_errno("cannot make " + fifo_path);
    }
    m_fifo.reset(::open(fifo_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!m_fifo) {
        throw_errno("cannot open " + fifo_path);
    }
}

void SimulatedPanel::touch(Cell cell) {
    m_state = cell;
    m_change_due = true;
}

void SimulatedPanel::release() {
    if (m_state) {
        m_state.reset();
        m_change_due = true;
    }
}

bool SimulatedPanel::reader_behind() const {
    int unread = 0;
    // A failed query counts as unread input, which holds reports back.
    return ::ioctl(m_fifo.get(), FIONREAD, &unread) != 0 || unread > 0;
}

void SimulatedPanel::service(Clock::time_point now) {
    if (reader_behind()) {
        return;
    }
    // The FIFO is empty, so the last report has been read whole; it is counted once.
    if (m_report_unread) {
        m_report_unread = false;
        ++m_taken;
    }
    const bool repeat_due = !m_state && now - m_last_report >= idle_repeat;
    if (!m_change_due && !repeat_due) {
        return;
    }
    // A report is far shorter than the FIFO's buffer, and the FIFO is empty
    // here, so it goes in whole or not at all.
    if (tp::write_all(m_fifo.get(), touch_report(m_state) + "\r\n", 0ms)) {
        m_change_due = false;
        m_report_unread = true;
        m_last_report = now;
    }
}

} // namespace tp::harness
