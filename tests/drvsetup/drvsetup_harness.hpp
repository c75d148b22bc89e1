#pragma once
// Helpers shared by the installer's tests: temporary directories standing
// for drive roots, whole-file reads and writes, the standard message file,
// and running the real drvsetup program with its standard input on a pipe or
// on a pseudo-terminal made here.
//
// Waits poll with a deadline; a child that outlives its test is killed.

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

// A directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return m_path; }
    std::string operator/(std::string_view name) const { return m_path + "/" + std::string(name); }
    // Makes a subdirectory and gives its path.
    std::string make_dir(std::string_view name) const;

  private:
    std::string m_path;
};

void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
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

// A user and group for the child to run as, in place of the test's own.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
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

    pid_t pid() const { return m_pid; }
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

    pid_t m_pid = -1;
    InputKind m_kind;
    int m_input = -1;     // pipe write end or terminal master
    int m_output_fd = -1; // pipe read end or terminal master
    int m_error_fd = -1;  // standard error on a pipe
    int m_terminal = -1;  // the terminal's slave side, held by the test
    termios m_initial{};
    std::string m_output;
    std::string m_errors;
    std::optional<InputWatch> m_watch;
    bool m_reaped = false;
    int m_status = 0;
};

// An 80x25 pane of a tmux server of its own, running one shell command line;
// its screen is read as tmux shows it. The pane stays after the command ends.
class TmuxPane {
  public:
    static bool available();
    explicit TmuxPane(const std::string& command_line);
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;
    ~TmuxPane();

    // The 25 rows, trailing blanks cut.
    std::vector<std::string> screen() const;
    // Waits until the screen shows `rows` from the top and nothing below
    // them (a line tmux adds about the ended command aside); false at the
    // deadline.
    bool shows(const std::vector<std::string>& rows) const;
    // The cursor as row and column, counted from 1.
    std::pair<int, int> cursor() const;
    // Keys by tmux name ("Enter", "Left") or literal text with `literal`.
    void send_keys(const std::string& keys, bool literal = false) const;

  private:
    std::string tmux(const std::string& args) const;

    std::string m_socket;
};

// The first line of the file at `path` once it has been written there, line
// end and all; empty at the deadline.
std::optional<std::string> wait_for_line_in(const std::string& path);

// Quoted for a POSIX shell.
std::string shell_quote(std::string_view text);

// Whether two terminal settings agree in every flag and control character.
bool same_modes(const termios& a, const termios& b);

} // namespace drvsetup_test
