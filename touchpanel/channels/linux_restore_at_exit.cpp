/*
 * Keeps a fixed table of descriptors with the terminal settings to put back, and walks it from an
 * atexit handler and from the SIGQUIT and SIGABRT handler. arm claims a free slot, and the first
 * armed slot in the process installs the signal handlers; disarm frees the slot, and the last one
 * puts the earlier handlers back. The slots hold atomics because a signal may interrupt arm or
 * disarm halfway.
 */
#include "linux_restore_at_exit.hpp"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>

namespace tp {

namespace {

struct Slot {
    std::atomic<bool> taken{false};
    // Set once the settings are in place; -1 while the slot restores nothing.
    std::atomic<int> fd{-1};
    termios settings{};
};

std::array<Slot, RestoreAtExit::slots> g_slots;
std::atomic<int> g_armed{0};
struct sigaction g_old_quit {};
struct sigaction g_old_abort {};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler reads these");

void restore_all() {
    for (Slot& slot : g_slots) {
        // Exchanging rather than loading empties the slot, so a setting is put back once even if
        // exit and a signal both come here.
        if (const int fd = slot.fd.exchange(-1); fd >= 0) {
            ::tcsetattr(fd, TCSANOW, &slot.settings);
        }
    }
}

extern "C" void restore_at_exit() { restore_all(); }

extern "C" void restore_on_fatal_signal(int signal_number) {
    // Installed with SA_RESETHAND: raising again takes the default action.
    restore_all();
    ::raise(signal_number);
}

void install_handlers() {
    static const bool registered = std::atexit(restore_at_exit) == 0;
    (void)registered;
    struct sigaction action {};
    action.sa_handler = restore_on_fatal_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    ::sigaction(SIGQUIT, &action, &g_old_quit);
    ::sigaction(SIGABRT, &action, &g_old_abort);
}

void remove_handlers() {
    ::sigaction(SIGQUIT, &g_old_quit, nullptr);
    ::sigaction(SIGABRT, &g_old_abort, nullptr);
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
        // Stored after the settings, because restore_all takes a descriptor of 0 or more as the
        // sign that they are complete.
        slot.fd.store(fd);
        m_slot = i;
        if (g_armed.fetch_add(1) == 0) {
            install_handlers();
        }
        return;
    }
}

void RestoreAtExit::disarm() {
    if (m_slot < 0) {
        return;
    }
    Slot& slot = g_slots[static_cast<std::size_t>(m_slot)];
    // Cleared while the slot is still taken; the other way round, this store could wipe the
    // descriptor of the slot's next owner.
    slot.fd.store(-1);
    slot.taken.store(false);
    m_slot = -1;
    if (g_armed.fetch_sub(1) == 1) {
        remove_handlers();
    }
}

} // namespace tp
