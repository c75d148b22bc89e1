#include "touchpanel/channels/linux/console.hpp"

#include "touchpanel/channels/linux/cursor_reply.hpp"
#include "touchpanel/channels/linux/posix_call.hpp"
#include "tp/clock.hpp"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace tp {

termios LinuxConsole::command_mode(termios settings) {
    // Keys never show on the operator's screen, whoever has the keyboard.
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    // Ctrl+\, Ctrl+Z and Ctrl+S/Ctrl+Q are plain keys: they neither kill,
    // suspend nor freeze the terminal. Ctrl+C stays the break key.
    settings.c_cc[VQUIT] = _POSIX_VDISABLE;
    settings.c_cc[VSUSP] = _POSIX_VDISABLE;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON);
    return settings;
}

LinuxConsole::LinuxConsole(int keyboard_fd, int screen_fd, LinuxWait& wait)
    : m_wait(wait), m_signals(wait.signals()), m_keyboard(keyboard_fd), m_screen(screen_fd) {
    if (::isatty(m_screen) != 0) {
        m_restore.arm_screen(m_screen);
    }
    if (::isatty(m_keyboard) == 0 || ::tcgetattr(m_keyboard, &m_user_mode) != 0) {
        return;
    }
    m_command_mode = command_mode(m_user_mode);
    m_our_mode = m_command_mode;
    m_our_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    m_our_mode.c_lflag |= ISIG;
    m_our_mode.c_cc[VMIN] = 1;
    m_our_mode.c_cc[VTIME] = 0;
    m_restore.arm(m_keyboard, m_user_mode);
    m_keyboard_saved = true;
    take_back();
}

LinuxConsole::~LinuxConsole() {
    write_screen(m_renderer.finish());
    m_restore.disarm_screen();
    if (m_keyboard_saved) {
        give_back();
        m_restore.disarm();
    }
}

bool LinuxConsole::redirected() const {
    return ::isatty(m_keyboard) == 0 || ::isatty(m_screen) == 0;
}

void LinuxConsole::write_screen(std::string_view bytes) {
    const auto stop = [this] { return m_signals.terminate_requested(); };
    if (!stop()) {
        std::size_t written = 0;
        if (write_all(m_screen, bytes, m_signals.wake_fd(), stop, &written) !=
            WriteResult::stopped) {
            return;
        }
        bytes.remove_prefix(written);
    }
    // On the way out after a terminate request: a screen that takes no
    // output (stopped, or its reader gone quiet) must not hold the exit.
    if (!m_exit_deadline) {
        m_exit_deadline = std::chrono::steady_clock::now() + exit_write_grace;
    }
    write_within(m_screen, bytes, *m_exit_deadline);
}

void LinuxConsole::update(ConsoleModel& model) {
    write_screen(m_renderer.render(model));
}

void LinuxConsole::hand_over() {
    if (m_keyboard_saved) {
        retry_eintr([&] { return ::tcsetattr(m_keyboard, TCSANOW, &m_command_mode); });
    }
}

void LinuxConsole::give_back() {
    if (m_keyboard_saved) {
        retry_eintr([&] { return ::tcsetattr(m_keyboard, TCSANOW, &m_user_mode); });
    }
}

void LinuxConsole::take_back() {
    if (m_keyboard_saved) {
        retry_eintr([&] { return ::tcsetattr(m_keyboard, TCSANOW, &m_our_mode); });
    }
}

std::optional<CursorPosition> LinuxConsole::ask_cursor() {
    if (redirected()) {
        return std::nullopt;
    }
    // An answer that came too late to an earlier query must not pass for
    // this one. Keys typed meanwhile go too; nothing else reads them.
    ::tcflush(m_keyboard, TCIFLUSH);
    write_screen(cursor_query);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(cursor_reply_ms);
    CursorReplyParser parser;
    for (;;) {
        if (m_signals.terminate_requested()) {
            return std::nullopt;
        }
        const int left = milliseconds_until(deadline);
        if (left == 0) {
            return std::nullopt;
        }
        if (m_wait.until(m_keyboard, POLLIN, left) == 0) {
            continue;
        }
        // One byte at a time: keys typed after the answer stay unread.
        std::uint8_t byte = 0;
        const ssize_t got = system_calls().read(m_keyboard, &byte, 1);
        if (got == 1) {
            if (const auto position = parser.feed(byte)) {
                return position;
            }
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            return std::nullopt;
        }
    }
}

void LinuxConsole::discard_typeahead() {
    if (::isatty(m_keyboard) != 0) {
        ::tcflush(m_keyboard, TCIFLUSH);
    }
}

bool LinuxConsole::wait_for_key(std::optional<std::chrono::milliseconds> limit) {
    const auto deadline =
        std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        if (m_signals.terminate_requested() || m_signals.break_pending()) {
            return true;
        }
        const int left = limit ? milliseconds_until(deadline) : -1;
        if (left == 0) {
            return false;
        }
        if (m_wait.until(m_keyboard, POLLIN, left) == 0) {
            continue;
        }
        std::uint8_t byte = 0;
        const ssize_t got = system_calls().read(m_keyboard, &byte, 1);
        if (got == 1 || got == 0 || (errno != EINTR && errno != EAGAIN)) {
            return true;
        }
    }
}

} // namespace tp
