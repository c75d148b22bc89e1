#include "touchpanel/channels/linux/restore_at_exit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string_view>

namespace tp {

namespace {

struct Slot {
    std::atomic<bool> taken{false};
    // Set once the settings are in place; -1 while the slot restores nothing.
    std::atomic<int> fd{-1};
    termios settings{};
};

std::array<Slot, RestoreAtExit::slots> g_slots;
std::atomic<int> g_screen_fd{-1};
std::atomic<int> g_armed{0};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler reads these");

// The signals whose default action ends the program (SIGINT, SIGTERM, SIGHUP
// and SIGPIPE have handlers of their own, see linux/signals.hpp); the
// real-time signals are added when the handlers are installed.
constexpr std::array fatal_signals{SIGQUIT, SIGABRT,   SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,
                                   SIGTRAP, SIGSYS,    SIGXCPU, SIGXFSZ, SIGUSR1,   SIGUSR2,
                                   SIGALRM, SIGVTALRM, SIGPROF, SIGIO,   SIGSTKFLT, SIGPWR};
std::array<struct sigaction, NSIG> g_old_actions{};

// A stack of its own for the handler, so that a stack overflow's SIGSEGV
// still runs it.
alignas(16) std::array<char, 64 * 1024> g_alternate_stack{};
stack_t g_old_stack{};

// Scroll region off, normal attributes, cursor shown, on a fresh row at the
// foot of the screen.
constexpr std::string_view screen_hand_back = "\x1b[0m\x1b[r\x1b[25;1H\r\n\x1b[?25h";

void restore_all() {
    for (Slot& slot : g_slots) {
        if (const int fd = slot.fd.exchange(-1); fd >= 0) {
            ::tcsetattr(fd, TCSANOW, &slot.settings);
        }
    }
    // One write that does not wait: a screen that takes no output must not
    // hold a dying program.
    if (const int fd = g_screen_fd.exchange(-1); fd >= 0) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
        [[maybe_unused]] const ssize_t put =
            ::write(fd, screen_hand_back.data(), screen_hand_back.size());
        if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
            ::fcntl(fd, F_SETFL, flags);
        }
    }
}

extern "C" void restore_at_exit() {
    restore_all();
}

extern "C" void restore_on_fatal_signal(int signal_number) {
    // Installed with SA_RESETHAND: raising again takes the default action.
    restore_all();
    ::raise(signal_number);
}

template <typename Each> void for_each_fatal_signal(Each each) {
    for (const int signal_number : fatal_signals) {
        each(signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        each(signal_number);
    }
}

void install_handlers() {
    static const bool registered = std::atexit(restore_at_exit) == 0;
    (void)registered;
    stack_t stack{};
    stack.ss_sp = g_alternate_stack.data();
    stack.ss_size = g_alternate_stack.size();
    ::sigaltstack(&stack, &g_old_stack);
    struct sigaction action {};
    action.sa_handler = restore_on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK);
    for_each_fatal_signal([&](int signal_number) {
        ::sigaction(signal_number, &action,
                    &g_old_actions[static_cast<std::size_t>(signal_number)]);
    });
}

void remove_handlers() {
    for_each_fatal_signal([](int signal_number) {
        ::sigaction(signal_number, &g_old_actions[static_cast<std::size_t>(signal_number)],
                    nullptr);
    });
    ::sigaltstack(&g_old_stack, nullptr);
}

void count_armed() {
    if (g_armed.fetch_add(1) == 0) {
        install_handlers();
    }
}

void count_disarmed() {
    if (g_armed.fetch_sub(1) == 1) {
        remove_handlers();
    }
}

} // namespace

void RestoreAtExit::arm(int fd, const termios& settings) {
    disarm();
    for (int i = 0; i < slots; ++i) {
        Slot& slot = g_slots[static_cast<std::size_t>(i)];
        if (slot.taken.exchange(true)) {
            continue;
        }
        slot.settings = settings;
        slot.fd.store(fd);
        m_slot = i;
        count_armed();
        return;
    }
}

void RestoreAtExit::disarm() {
    if (m_slot < 0) {
        return;
    }
    Slot& slot = g_slots[static_cast<std::size_t>(m_slot)];
    slot.fd.store(-1);
    slot.taken.store(false);
    m_slot = -1;
    count_disarmed();
}

void RestoreAtExit::arm_screen(int fd) {
    disarm_screen();
    g_screen_fd.store(fd);
    m_screen = true;
    count_armed();
}

void RestoreAtExit::disarm_screen() {
    if (!m_screen) {
        return;
    }
    g_screen_fd.store(-1);
    m_screen = false;
    count_disarmed();
}

} // namespace tp
