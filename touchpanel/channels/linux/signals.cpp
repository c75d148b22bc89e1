/*
 * Turns process signals into flags that ordinary code polls, plus a post on an eventfd that wakes
 * a blocked wait. The handler can reach only globals, so the flags and the descriptor number live
 * there, while the object owns the eventfd and the earlier signal actions. The constructor claims
 * the single slot, prepares this shared state and then installs the handlers; the destructor
 * undoes it in reverse. The take methods clear the flag they report, whereas a terminate request
 * stays set until another object is constructed.
 */
#include "touchpanel/channels/linux/signals.hpp"

#include "touchpanel/channels/linux/posix_call.hpp"

#include <sys/eventfd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tp {

namespace {

std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_break{false};
std::atomic<bool> g_terminate{false};
std::atomic<bool> g_children_ended{false};
std::atomic<bool> g_continued{false};
std::atomic<bool> g_installed{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "signal handlers need lock-free atomics");

extern "C" void on_signal(int signal_number) {
    // The interrupted code may be about to read errno after a failed call, so the post below must
    // not change it.
    const int saved_errno = errno;
    if (signal_number == SIGINT) {
        g_break.store(true);
    } else if (signal_number == SIGCHLD) {
        g_children_ended.store(true);
    } else if (signal_number == SIGCONT) {
        g_continued.store(true);
    } else {
        // Only SIGTERM and SIGHUP get here, as SIGPIPE is ignored rather than handled.
        g_terminate.store(true);
    }
    // Posted after the flag is set, so a wait that wakes finds the reason already there.
    post_wake_fd(g_wake_fd.load());
    errno = saved_errno;
}

// Without SA_RESTART, so that blocking calls see the signal, unless
// `restart` is given (for a signal no blocking call needs to see).
void install(int signal_number, void (*handler)(int), struct sigaction& old, int flags = 0) {
    struct sigaction action {};
    action.sa_handler = handler;
    // These signals are held back while the handler runs, so they do not nest inside one another.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaddset(&action.sa_mask, SIGCHLD);
    action.sa_flags = flags;
    ::sigaction(signal_number, &action, &old);
}

} // namespace

const int LinuxSignals::handled_signals[6] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGCONT};

LinuxSignals::LinuxSignals() {
    // The exchange tests and claims in one step, so two constructions cannot both succeed.
    if (g_installed.exchange(true)) {
        throw std::logic_error("only one LinuxSignals may exist at a time");
    }
    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_wake) {
        // A constructor that throws gets no destructor call, so the claim is given up here.
        g_installed.store(false);
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    g_break.store(false);
    g_terminate.store(false);
    g_children_ended.store(false);
    g_continued.store(false);
    // Flags are cleared and the descriptor published before the first install; a signal arriving
    // between the installs is then neither erased nor left without a wake-up.
    g_wake_fd.store(m_wake.get());
    install(SIGINT, on_signal, m_old_int);
    install(SIGTERM, on_signal, m_old_term);
    install(SIGHUP, on_signal, m_old_hup);
    install(SIGPIPE, SIG_IGN, m_old_pipe);
    // SA_NOCLDSTOP keeps a child that merely stops from counting as ended.
    install(SIGCHLD, on_signal, m_old_child, SA_RESTART | SA_NOCLDSTOP);
    install(SIGCONT, on_signal, m_old_cont, SA_RESTART);
}

LinuxSignals::~LinuxSignals() {
    ::sigaction(SIGINT, &m_old_int, nullptr);
    ::sigaction(SIGTERM, &m_old_term, nullptr);
    ::sigaction(SIGHUP, &m_old_hup, nullptr);
    ::sigaction(SIGPIPE, &m_old_pipe, nullptr);
    ::sigaction(SIGCHLD, &m_old_child, nullptr);
    ::sigaction(SIGCONT, &m_old_cont, nullptr);
    // The earlier handlers are back by now, and m_wake closes only after this body, so on_signal
    // is not left installed with a closed descriptor.
    g_wake_fd.store(-1);
    g_installed.store(false);
}

bool LinuxSignals::take_break() {
    // Reading and clearing are one step, so a SIGINT landing in between is not lost; two that
    // arrive before a call give a single true.
    return g_break.exchange(false);
}

bool LinuxSignals::break_pending() const {
    return g_break.load();
}

bool LinuxSignals::take_children_ended() const {
    return g_children_ended.exchange(false);
}

bool LinuxSignals::take_continued() const {
    return g_continued.exchange(false);
}

bool LinuxSignals::terminate_requested() const {
    return g_terminate.load();
}

} // namespace tp
