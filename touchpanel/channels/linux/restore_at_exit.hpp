#pragma once
// Terminal settings that must be put back even on a way out that skips the
// destructors.
//
// The keyboard, the serial ports and a terminal used as the pointing device
// are switched to modes of our own while the terminal runs. Their owners put
// the earlier settings back when they close; a `RestoreAtExit` armed with a
// descriptor and its earlier settings covers the other ways out: exit()
// without unwinding (an atexit handler) and every signal whose default action
// ends the program (SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGXCPU, SIGXFSZ, SIGUSR1, SIGALRM, the real-time signals and the like),
// whose handler puts every armed setting back and then lets the signal take
// its default course (a core dump, or the end). The handler runs on an
// alternate signal stack, so a stack overflow's SIGSEGV still reaches it.
// `arm_screen` adds the screen: the handler also writes the sequences that
// hand it back (scroll region reset, normal attributes, cursor shown on a
// fresh row at the foot), in one write that does not wait. The handler only
// calls tcsetattr, fcntl and write, which are async-signal-safe; the slots
// are a fixed table, so arming never allocates. With every slot taken,
// arming does nothing (the destructors still restore).
//
// Disarm (or destroy) before the descriptor is closed, so that a handler
// never touches a number that was reused.

#include <termios.h>

namespace tp {

class RestoreAtExit {
  public:
    static constexpr int slots = 8;

    RestoreAtExit() = default;
    RestoreAtExit(const RestoreAtExit&) = delete;
    RestoreAtExit& operator=(const RestoreAtExit&) = delete;
    ~RestoreAtExit() {
        disarm();
        disarm_screen();
    }

    void arm(int fd, const termios& settings);
    void disarm();
    // The screen (one for the program): its hand-back on those ways out.
    void arm_screen(int fd);
    void disarm_screen();

  private:
    int m_slot = -1;
    bool m_screen = false;
};

} // namespace tp
