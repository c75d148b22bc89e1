#pragma once
// Helpers shared by the installer's tests: the standard message file, the
// contents of a drive root, and running the real drvsetup program with its
// standard input on a pipe or on a pseudo-terminal. Temporary directories
// (the drive roots), files, quoting, the pseudo-terminal, the child and the
// tmux pane are the test-support library's.
//
// Waits poll with a deadline; a child that outlives its test is killed.

#include "tp_test/child.hpp"
#include "tp_test/files.hpp"
#include "tp_test/pty.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drvsetup_test {

// The drvsetup program under test.
std::string drvsetup_binary();

using tp::test::AfterExit;
using tp::test::Identity;
using tp::test::read_file;
using tp::test::shell_quote;
using tp::test::TempDir;
using tp::test::TmuxPane;
using tp::test::write_file;

// The regular files of a directory by name, with their bytes; directories
// appear with the text "<dir>".
std::map<std::string, std::string> dir_contents(const std::string& path);

// "slot N\n" for N from 1 to 17: a message file whose slots are plain to see.
std::string numbered_messages();
// What showing the given slots of `numbered_messages` writes.
std::string shown(std::initializer_list<int> slots);
// The slots each boot drive's screens show on a full run.
inline constexpr std::initializer_list<int> c_screens = {3, 4};
inline constexpr std::initializer_list<int> a_screens = {1, 2, 5, 6, 7, 8, 9, 10};

// A gtest name made of a case's description: letters and digits kept, every
// other byte an underscore.
std::string test_name(std::string_view what);

// Bytes that make a recognisable driver image of `size` bytes.
std::string driver_image(std::size_t size);

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
    bool exited = false;
    int code = -1;   // the exit code when exited
    int signal = 0;  // the signal that ended it otherwise
    std::string out; // standard output (and, on a terminal, standard error)
    std::string err; // standard error when not on a terminal
};

// Runs drvsetup to its end with `input` on a pipe that is closed after it.
Outcome run_drvsetup(const std::vector<std::string>& args, const Environment& env,
                     std::string_view input = {}, const std::string& cwd = {},
                     std::optional<Identity> as = std::nullopt);

enum class InputKind { pipe, terminal };

// Watches a process through /proc for the moment it sleeps in a read of its
// standard input, counting what it has read.
class InputWatch {
  public:
    explicit InputWatch(pid_t pid) : m_pid(pid) {}

    // True once the process sleeps in a read of its standard input, having
    // taken exactly `bytes` more bytes since the mark when given (so none of
    // them ended the wait); moves the mark. False when `ended` says it is
    // gone, or at the deadline.
    bool reading(std::optional<std::size_t> bytes, const std::function<bool()>& ended);
    // Whether /proc tells what a process is waiting in; without it the tests
    // that need it are skipped.
    static bool available();

  private:
    pid_t m_pid;
    unsigned long long m_mark = 0;
};

// A running drvsetup to talk to: keys in, output out, its state observed
// through /proc.
class Child {
  public:
    // With `as`, the child gives up the test's user, group and supplementary
    // groups for that identity before it starts drvsetup.
    Child(const std::vector<std::string>& args, const Environment& env, InputKind kind,
          const std::string& cwd = {}, std::optional<Identity> as = std::nullopt);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return m_child->pid(); }
    void send(std::string_view bytes);
    void close_input();
    // Closes the reading end of standard output (pipes only): the child's
    // writes fail from then on.
    void close_output();
    // Closes both sides of the terminal (terminals only): it hangs up.
    void hang_up();

    // Reads output until it holds `text`; false at the deadline or when the
    // output ends first.
    bool output_until(std::string_view text);
    const std::string& output() const { return m_output; }

    // True once the child sleeps in a read of its standard input; marks how
    // much it has read so far. False when it ends or the deadline passes.
    bool reading_input();
    // True once the child sleeps in a read of its standard input having
    // taken exactly `bytes` more bytes since the mark (so none of them ended
    // the wait); moves the mark. False when it ends or the deadline passes.
    bool reading_input_after(std::size_t bytes);

    // The settings of the pseudo-terminal as the child sees them, and as they
    // were before it started.
    termios terminal_settings() const;
    const termios& initial_settings() const { return m_initial; }

    Outcome wait();

  private:
    std::optional<std::string> read_some(int timeout_ms);
    bool reaped_now();
    int output_fd() const;

    InputKind m_kind;
    std::optional<tp::test::Pty> m_pty;
    tp::UniqueFd m_input;     // the pipe's write end (pipes only)
    tp::UniqueFd m_output_fd; // the pipe's read end (pipes only)
    tp::UniqueFd m_error_fd;  // standard error on a pipe
    tp::UniqueFd m_terminal;  // the terminal's slave side, held by the test
    termios m_initial{};
    std::string m_output;
    std::string m_errors;
    std::optional<tp::test::Child> m_child;
    std::optional<InputWatch> m_watch;
};

// Waits until the pane shows `rows` from the top and nothing below them (a
// line tmux adds about the ended command aside); false at the deadline.
bool pane_shows(const TmuxPane& pane, const std::vector<std::string>& rows);

// The first line of the file at `path` once it has been written there, line
// end and all; empty at the deadline.
std::optional<std::string> wait_for_line_in(const std::string& path);

// Whether two terminal settings agree in every flag and control character.
bool same_modes(const termios& a, const termios& b);

} // namespace drvsetup_test
