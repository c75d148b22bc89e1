#pragma once
// Terminal settings that must be put back even on a way out that skips the
// destructors.
//
// The keyboard, the serial ports and a terminal used as the pointing device
// are switched to modes of our own while the terminal runs. Their owners put
// the earlier settings back when they close; a `RestoreAtExit` armed with a
// descriptor and its earlier settings covers the other ways out: exit()
// without unwinding (an atexit handler) and SIGQUIT and SIGABRT, whose
// handler puts every armed setting back and then lets the signal take its
// default course (a core dump). The handler only calls tcsetattr, which is
// async-signal-safe; the slots are a fixed table, so arming never allocates.
// With every slot taken, arming does nothing (the destructors still restore).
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
    ~RestoreAtExit() { disarm(); }

    void arm(int fd, const termios& settings);
    void disarm();

  private:
    int m_slot = -1;
};

} // namespace tp
