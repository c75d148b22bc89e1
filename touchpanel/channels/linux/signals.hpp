#pragma once
// The break key and terminate requests, as signals, and the wake-up that
// ends every wait of the Linux devices.
//
// SIGINT (Ctrl+C on the keyboard) is the break key: it sets the break flag,
// which `take_break` returns once per press. SIGTERM and SIGHUP set the
// terminate flag, which stays set. Each of them also posts the wake
// descriptor, an eventfd that every blocking wait of the program's thread
// polls next to what it waits for (linux/wait.hpp), so a wait wakes at once.
// The handlers are installed without
// SA_RESTART, so a blocking call (opening a FIFO, waiting for a child) is
// interrupted and can look at the flags. SIGPIPE is ignored: a write to a
// port or pipe whose reader is gone fails with EPIPE instead. SIGCHLD (a
// child, or a process adopted from a command, has ended) sets the children
// flag, which `take_children_ended` returns once, and posts the wake
// descriptor, so that the one wait reaps it; it restarts the calls it
// interrupts. SIGCONT (the program goes on after a stop, as by a
// job-control shell's `fg`) sets the continued flag, which
// `take_continued` returns once, and posts the wake descriptor, so that the
// one wait puts the keyboard's and the ports' modes back (a shell puts its
// own modes on the terminal while the program is stopped).
//
// Only one `LinuxSignals` may exist at a time (the handlers reach it through
// one global); the constructor throws std::logic_error for a second one, and
// std::system_error when the eventfd cannot be made. The destructor puts
// the earlier handlers back.

#include "tp/unique_fd.hpp"

#include <csignal>

namespace tp {

class LinuxSignals {
  public:
    LinuxSignals();
    LinuxSignals(const LinuxSignals&) = delete;
    LinuxSignals& operator=(const LinuxSignals&) = delete;
    ~LinuxSignals();

    int wake_fd() const { return m_wake.get(); }

    bool take_break();
    bool break_pending() const;
    bool terminate_requested() const;
    bool take_children_ended() const;
    bool take_continued() const;

    // The signals whose handling this object changed, for a child process
    // that must get them back at their defaults.
    static const int handled_signals[6];

  private:
    UniqueFd m_wake;
    struct sigaction m_old_int {};
    struct sigaction m_old_term {};
    struct sigaction m_old_hup {};
    struct sigaction m_old_pipe {};
    struct sigaction m_old_child {};
    struct sigaction m_old_cont {};
};

} // namespace tp
