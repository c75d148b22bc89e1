#pragma once
// What the installer shows and asks of the user, as three operations, a
// guard and a report, behind one interface: the terminal realisation
// (terminal_screen.hpp) and, in the tests, a recording one.
//
// `wait_for_enter` returns only when the user pressed Enter (or, on input
// that is not a terminal, when a line feed or the end of input came). The
// break key, a hang-up or a terminating signal end the process from inside
// the wait; those never return.

#include <string_view>

namespace drvsetup {

class Screen {
  public:
    virtual ~Screen() = default;

    // Blanks the whole screen with the normal attribute, cursor top left.
    virtual void clear_display() = 0;
    // Writes bytes exactly as given; a line end moves to the next line.
    virtual void show_text(std::string_view text) = 0;
    virtual void wait_for_enter() = 0;
    // Between these two calls the break key and terminating signals are held
    // back, so that a change to the drive is either finished or undone
    // before the process can end; a held signal acts on `allow_break`.
    virtual void defer_break() = 0;
    virtual void allow_break() = 0;
    // Tells the user, apart from the message texts, why the installer waits
    // or what kept it from changing the drive: one line of printable text.
    virtual void report(std::string_view text) = 0;
};

} // namespace drvsetup
