#pragma once
// The installer's screen and keyboard on this machine: standard output and
// standard input.
//
// `clear_display` writes ECMA-48 (normal attribute, erase display, cursor
// home) only when standard output is a terminal; into a file or pipe it
// writes nothing, so that there only the message texts appear. Texts are
// written as they stand; write failures are ignored, as the installer's only
// report is its exit code.
//
// `wait_for_enter` reads standard input one byte at a time, so that each wait
// takes keys only up to its own Enter. On a terminal it switches input to
// non-canonical mode without echo and without signal keys for the wait and
// puts the saved settings back on every way out: the return, the break key,
// a hang-up, and SIGINT, SIGTERM, SIGHUP or SIGQUIT arriving from elsewhere.
// The break key ends the process at once by SIGINT, a hang-up by SIGHUP, each
// with the default action, so a shell sees the usual 128 + signal status.
//
// `report` writes "drvsetup: ", the text and a line end to standard error,
// ignoring failure; on a terminal that is the screen too.
//
// One instance per process: the signal handlers and the saved terminal
// settings are process-wide.

#include "drvsetup/screen.hpp"

namespace drvsetup {

class TerminalScreen final : public Screen {
  public:
    TerminalScreen(int input_fd, int output_fd, int error_fd = 2);
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;
    ~TerminalScreen() override;

    void clear_display() override;
    void show_text(std::string_view text) override;
    void wait_for_enter() override;
    void defer_break() override;
    void allow_break() override;
    void report(std::string_view text) override;

  private:
    int m_input;
    int m_output;
    int m_error;
};

} // namespace drvsetup
