#pragma once
// KeyboardMode: the keyboard (a terminal on `fd`) in a no-echo,
// non-canonical mode for as long as the object lives, one key per read;
// signal keys stay on, so Ctrl+C still ends the program. Its settings are
// put back when the object goes. A descriptor that is no terminal is left
// alone. For the tools' own screens (pointd --test, touchpanel-setup); the
// terminal's keyboard has its own handling (every way out, job control).

#include <termios.h>

namespace tp {

class KeyboardMode {
  public:
    explicit KeyboardMode(int fd) : m_fd(fd) {
        if (::tcgetattr(fd, &m_saved) == 0) {
            termios keys = m_saved;
            keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            keys.c_cc[VMIN] = 1;
            keys.c_cc[VTIME] = 0;
            m_restore = ::tcsetattr(fd, TCSANOW, &keys) == 0;
        }
    }
    ~KeyboardMode() {
        if (m_restore) {
            ::tcsetattr(m_fd, TCSANOW, &m_saved);
        }
    }
    KeyboardMode(const KeyboardMode&) = delete;
    KeyboardMode& operator=(const KeyboardMode&) = delete;

  private:
    int m_fd;
    termios m_saved{};
    bool m_restore = false;
};

} // namespace tp
