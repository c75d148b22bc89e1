/*
 * Blocks the stop signals first and then opens the signalfd that collects them, so a signal
 * arriving in between stays pending until `take` reads it. The destructor drains, closes and
 * unblocks in that order.
 */
#include "pointd/stop_signals.hpp"
#include "tp/retry_eintr.hpp"

#include "pointd/errors.hpp"

#include <sys/signalfd.h>

namespace pointd {

StopSignals::StopSignals() {
    // This outlasts the object: the destructor restores the signal mask, not the handling of
    // SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stop, &m_previous) != 0) {
        const int error = errno;
        throw PointdError(concat("cannot block the stop signals: ", errno_text(error)), error);
    }
    m_fd.reset(signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!m_fd) {
        const int error = errno;
        // No destructor runs when a constructor throws, so the mask is put back here, after errno
        // has been saved.
        sigprocmask(SIG_SETMASK, &m_previous, nullptr);
        throw PointdError(concat("cannot wait for the stop signals: ", errno_text(error)), error);
    }
}

StopSignals::~StopSignals() {
    // Signals that arrived after the first are consumed, so that unblocking
    // them does not kill a process that is already stopping cleanly.
    while (take()) {
    }
    m_fd.reset();
    sigprocmask(SIG_SETMASK, &m_previous, nullptr);
}

std::optional<int> StopSignals::take() {
    signalfd_siginfo info{};
    const ssize_t n = tp::retry_eintr([&] { return ::read(m_fd.get(), &info, sizeof info); });
    // With no signal pending, the nonblocking read fails and gives nothing, which is what ends the
    // destructor's loop.
    if (n != static_cast<ssize_t>(sizeof info)) {
        return std::nullopt;
    }
    return static_cast<int>(info.ssi_signo);
}

} // namespace pointd
