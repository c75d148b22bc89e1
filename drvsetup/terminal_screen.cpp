/*
 * Shows the installer's texts and waits for Enter, leaving the terminal as it was found however
 * the wait ends. A wait saves the terminal settings, lets a guard object switch to raw keys, and
 * feeds bytes one by one to an `EnterKeyFilter` until its verdict returns or ends the process. The
 * saved settings, the descriptor and a flag are globals, because the signal handler must reach
 * them without an object. Guard, destructor and handler all restore through the same function, and
 * the flag makes a repeated call do nothing.
 */
#include "drvsetup/terminal_screen.hpp"

#include "drvsetup/enter_key.hpp"
#include "tp/retry_eintr.hpp"
#include "tp/write_all.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace drvsetup {

namespace {

constexpr std::string_view clear_sequence = "\x1b[0m\x1b[2J\x1b[H";
constexpr auto ending_signals = std::to_array<int>({SIGINT, SIGTERM, SIGHUP, SIGQUIT});

// The terminal settings to put back when a signal ends the process during a
// wait. Written only outside the handler, before `g_terminal_changed` is set.
termios g_saved_settings{};
int g_terminal_fd = -1;
volatile sig_atomic_t g_terminal_changed = 0;

void restore_terminal() {
    if (g_terminal_changed != 0) {
        ::tcsetattr(g_terminal_fd, TCSANOW, &g_saved_settings);
        // Cleared only after the settings are back: a signal arriving in between restores them a
        // second time instead of not at all.
        g_terminal_changed = 0;
    }
}

// Ends the process by `signal_number` with its default action, after the
// terminal is put back.
[[noreturn]] void end_by_signal(int signal_number) {
    // Needed here because ending by a signal unwinds no stack, so the destructor of `KeyMode` does
    // not run.
    restore_terminal();
    ::signal(signal_number, SIG_DFL);
    // Inside the handler every signal is masked, and `defer_break` may have blocked this one too;
    // without the unblocking, the raised signal would only stay pending. If the process still
    // survives, the exit code carries the number, such as 130 for SIGINT (2).
    sigset_t only{};
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

extern "C" void on_ending_signal(int signal_number) {
    end_by_signal(signal_number);
}

sigset_t ending_signal_set() {
    sigset_t set{};
    sigemptyset(&set);
    for (const int s : ending_signals) {
        sigaddset(&set, s);
    }
    return set;
}

void install_handlers() {
    for (const int s : ending_signals) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue; // ignored by whoever started us (nohup): stays ignored
        }
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        // With all signals masked, a second ending signal cannot interrupt the handler halfway
        // through the restore.
        sigfillset(&action.sa_mask);
        ::sigaction(s, &action, nullptr);
    }
}

// One byte of input; empty at the end of input or on a read error.
std::optional<unsigned char> read_byte(int fd) {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = tp::retry_eintr([&] { return ::read(fd, &byte, 1); });
        if (got == 1) {
            return byte;
        }
        // A non-blocking descriptor without data is not at its end: wait without a time limit,
        // then read again.
        if (got < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        return std::nullopt;
    }
}

// Non-canonical input without echo for the length of one wait.
class KeyMode {
  public:
    explicit KeyMode(int fd) {
        termios keys = g_saved_settings;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
        keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        // A read blocks until one byte is there, so a result of 0 does not merely mean that no key
        // was pressed yet.
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        g_terminal_fd = fd;
        // Set before the switch, so that a signal right after `tcsetattr` still finds something to
        // restore.
        g_terminal_changed = 1;
        ::tcsetattr(fd, TCSANOW, &keys);
    }
    KeyMode(const KeyMode&) = delete;
    KeyMode& operator=(const KeyMode&) = delete;
    ~KeyMode() { restore_terminal(); }
};

// Gives -1, which no input byte can equal, when the user's settings have no working interrupt key.
int break_character(const termios& settings) {
    if ((settings.c_lflag & ISIG) == 0 || settings.c_cc[VINTR] == _POSIX_VDISABLE) {
        return -1;
    }
    return settings.c_cc[VINTR];
}

} // namespace

TerminalScreen::TerminalScreen(int input_fd, int output_fd, int error_fd)
    : m_input(input_fd), m_output(output_fd), m_error(error_fd) {
    install_handlers();
}

TerminalScreen::~TerminalScreen() {
    restore_terminal();
}

void TerminalScreen::clear_display() {
    if (::isatty(m_output) != 0) {
        tp::write_all(m_output, clear_sequence);
    }
}

void TerminalScreen::show_text(std::string_view text) {
    tp::write_all(m_output, text);
}

void TerminalScreen::wait_for_enter() {
    termios saved{};
    const bool terminal = ::isatty(m_input) != 0 && ::tcgetattr(m_input, &saved) == 0;
    EnterKeyFilter filter(terminal ? KeySource::terminal : KeySource::stream,
                          terminal ? break_character(saved) : -1);
    std::optional<KeyMode> mode;
    if (terminal) {
        // Must come before `emplace`, since `KeyMode` derives its settings from this copy.
        g_saved_settings = saved;
        mode.emplace(m_input);
    }
    for (;;) {
        const auto byte = read_byte(m_input);
        const KeyVerdict verdict = byte ? filter.feed(*byte) : filter.end_of_input();
        switch (verdict) {
        case KeyVerdict::ignored:
            break;
        case KeyVerdict::enter:
            return;
        case KeyVerdict::break_key:
            end_by_signal(SIGINT);
        case KeyVerdict::hang_up:
            end_by_signal(SIGHUP);
        }
    }
}

void TerminalScreen::defer_break() {
    const sigset_t set = ending_signal_set();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Calls do not nest: one call unblocks the signals however often `defer_break` ran before.
void TerminalScreen::allow_break() {
    const sigset_t set = ending_signal_set();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void TerminalScreen::report(std::string_view text) {
    std::string line = "drvsetup: ";
    line.append(text);
    line.push_back('\n');
    tp::write_all(m_error, line);
}

} // namespace drvsetup
