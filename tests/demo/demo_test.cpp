// `make demo` end to end: tools/demo.sh in a terminal window of its own (a
// tmux pane), with the real terminal, pop, the shipped screens and the demo
// driver of this build. The scripted conversation is played once at a quick
// pace and watched on the window's screen; then the host is taken over by
// hand through the pseudo-terminal the demo names, the panel is touched with
// a key and with the mouse, and the demo is stopped. Once the host is the
// person's, the host's side says what the terminal waits for. A touch by
// hand while the script waits for a screen hands the host over; the
// terminal's notice stays until a key, and the summary names every reason
// once, the fault code too when the notice is answered at once. Whatever way it stops,
// it must leave the window's settings as they were, its screen as it was
// (the demo ran on the alternate screen), no process and no file behind.

#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tp::demo_test {

using test::contains;
using test::Screen;
using test::shell_quote;
using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;

// CP437 glyph of ESC (27): the host's escape sequence arrives as text.
constexpr std::string_view esc_glyph = "\xe2\x86\x90";

std::string row(const Screen& screen, std::size_t number) {
    return screen.at(number - 1);
}

// Processes whose environment carries `marker`: everything the demo started
// inherits it.
std::vector<std::string> processes_with(const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string environment = tp::test::read_file_or_empty(entry.path() / "environ");
        std::replace(environment.begin(), environment.end(), '\0', '\n');
        if ((environment + "\n").find("\n" + marker + "\n") != std::string::npos ||
            environment.starts_with(marker + "\n")) {
            std::string command = tp::test::read_file_or_empty(entry.path() / "cmdline");
            std::replace(command.begin(), command.end(), '\0', ' ');
            found.push_back(name + ": " + command);
        }
    }
    return found;
}

std::string with_option(const char* variable, const std::string& option) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? std::string(value) + ":" + option : option;
}

std::vector<std::string> sanitizer_reports(const fs::path& dir) {
    std::vector<std::string> reports;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with("sanitizer")) {
            reports.push_back(tp::test::read_file_or_empty(entry.path()));
        }
    }
    return reports;
}

class DemoWindow : public ::testing::Test {
  protected:
    tp::test::TempDir m_temp;
    fs::path m_dir;
    std::string m_marker;
    std::optional<tp::test::TmuxPane> m_window;

    void SetUp() override {
        m_dir = m_temp.path();
        fs::create_directory(m_dir / "tmp");
        fs::create_directory(m_dir / "tmux");
        m_marker = "TP_DEMO_TEST_MARK=" + m_dir.filename().string();
    }

    void TearDown() override { m_window.reset(); }

    // Starts `make demo`'s script, one round at a quick pace (milliseconds
    // per sight), in a window of the given size; the window's settings are
    // saved before and after.
    void start_demo(int columns, int rows, int pace = 400) {
        m_window.emplace(tp::test::PaneSize{.columns = columns, .rows = rows},
                         tp::test::AfterExit::pane_stays);
        const std::string dir = m_dir.string();
        const std::string script = "stty -g >" + shell_quote(dir + "/stty.before") +
                                   "; tools/demo.sh --rounds 1 --pace " + std::to_string(pace) +
                                   "; echo $? >" + shell_quote(dir + "/status") + "; stty -g >" +
                                   shell_quote(dir + "/stty.after");
        // In a sanitizer build, what the programs report goes to files
        // here rather than to panes that vanish.
        const std::string log_path = "log_path=" + dir + "/sanitizer";
        m_window->run("cd " + shell_quote(TP_SOURCE_DIR) + " && exec env " + shell_quote(m_marker) +
                      " " + shell_quote("TMPDIR=" + dir + "/tmp") + " " +
                      shell_quote("TMUX_TMPDIR=" + dir + "/tmux") + " " +
                      shell_quote("TP_BUILD_DIR=" TP_BUILD_DIR) + " " +
                      shell_quote("ASAN_OPTIONS=" + with_option("ASAN_OPTIONS", log_path)) + " " +
                      shell_quote("UBSAN_OPTIONS=" + with_option("UBSAN_OPTIONS", log_path)) +
                      " LANG=C.UTF-8 bash -c " + shell_quote(script));
    }

    const tp::test::TmuxPane& window() const { return *m_window; }

    // Presses `key` until the demo has ended: the launcher gives the keys
    // back to the terminal's window a moment after the terminal stopped.
    void press_until_ended(const std::string& key) const {
        for (int attempt = 0; attempt < 10 && !window().dead(); ++attempt) {
            window().send_keys({key});
            window().wait_for([&](const Screen&) { return window().dead(); }, 2s);
        }
    }

    // The terminal's screen is rows 1-25 of the window in either layout.
    void watch_conversation() const {
        const auto sees = [&](const char* what, const std::function<bool(const Screen&)>& ready) {
            EXPECT_TRUE(window().wait_for(ready, 30s)) << what << "\n" << window().dump();
        };
        sees("the relayed message over SCR0",
             [](const Screen& s) { return row(s, 1) == "TEMP+21C" && contains(s, "Welcome."); });
        sees("SCR1 with the prompt on row 23", [](const Screen& s) {
            return contains(s, "PLEASE ANSWER") &&
                   row(s, 23) == "HOW MANY BAGS? TOUCH 0, 1, 4, 5, 8 OR 9 (C CANCELS)";
        });
        sees("SCR2 after the key", [](const Screen& s) { return contains(s, "SCREEN 2"); });
        sees("the host text on SCR3, its escape sequence as glyphs", [](const Screen& s) {
            return row(s, 4) == "    MESSAGE FROM THE HOST" &&
                   row(s, 6) ==
                       "    Gate 4 closes at 18:30. Passengers for TP 437 please go to gate 5." &&
                   row(s, 7) == "    Host bytes never reach your terminal raw: " +
                                    std::string(esc_glyph) + "[2J shows as glyphs." &&
                   contains(s, "OK (A)");
        });
        sees("the acknowledge touch on row 1, the unknown command on row 2", [](const Screen& s) {
            return row(s, 1) == "TT 035 021" && row(s, 2) == "UNKNOWN CALL FOR SCREENSCR99";
        });
        sees("the second prompt", [](const Screen& s) {
            return contains(s, "PLEASE ANSWER") &&
                   row(s, 23) == "AND HOW MANY PASSENGERS? TOUCH A KEY";
        });
        sees("the idle screen again",
             [](const Screen& s) { return row(s, 1) == "TT 035 021" && contains(s, "Welcome."); });
    }

    // The demo has ended and left nothing behind.
    void expect_clean_end(std::string_view summary) const {
        ASSERT_TRUE(window().wait_for([&](const Screen&) { return window().dead(); }, 20s))
            << window().dump();
        const Screen screen = window().screen();
        EXPECT_TRUE(contains(screen, summary)) << window().dump();
        EXPECT_EQ(tp::test::read_file_or_empty(m_dir / "status"), "0\n");
        EXPECT_FALSE(contains(screen, "OPERATOR TERMINAL")) << "the demo's screen is still there\n"
                                                            << window().dump();
        EXPECT_EQ(tp::test::read_file_or_empty(m_dir / "stty.after"),
                  tp::test::read_file_or_empty(m_dir / "stty.before"));
        EXPECT_TRUE(fs::is_empty(m_dir / "tmp")) << "the demo's directory is left behind";
        for (const auto& entry : fs::recursive_directory_iterator(m_dir / "tmux")) {
            EXPECT_FALSE(entry.is_socket()) << "tmux socket left behind: " << entry.path();
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<std::string> left = processes_with(m_marker);
        while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            left = processes_with(m_marker);
        }
        EXPECT_TRUE(left.empty()) << "still running: " << ::testing::PrintToString(left);
        const std::vector<std::string> reports = sanitizer_reports(m_dir);
        EXPECT_TRUE(reports.empty()) << ::testing::PrintToString(reports);
    }
};

// The host side as a person in another window has it.
class HostSide {
  public:
    explicit HostSide(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~HostSide() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    HostSide(const HostSide&) = delete;
    HostSide& operator=(const HostSide&) = delete;

    bool is_open() const { return m_fd >= 0; }
    void send(std::string_view bytes) const {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Writes `size` bytes as fast as the side takes them (at most 20 s).
    void flood(std::size_t size) const {
        const std::string block(1024, 'F');
        const auto end = std::chrono::steady_clock::now() + 20s;
        std::size_t sent = 0;
        while (sent < size && std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::write(m_fd, block.data(), std::min(block.size(), size - sent));
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                continue;
            }
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
        }
    }
    // Reads until `line` and a line end have come; the pseudo-terminal shows
    // the terminal's carriage returns as line ends.
    bool receives(std::string_view line, std::chrono::milliseconds deadline = 20s) {
        const std::string wanted = std::string(line) + "\n";
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (m_received.find(wanted) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char buffer[256];
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n > 0) {
                    m_received.append(buffer, static_cast<std::size_t>(n));
                }
            }
        }
        m_received.erase(0, m_received.find(wanted) + wanted.size());
        return true;
    }
    const std::string& received() const { return m_received; }

  private:
    int m_fd;
    std::string m_received;
};

std::string host_side_path(const Screen& screen) {
    constexpr std::string_view label = "Host side, to take over from another window: ";
    for (const std::string& line : screen) {
        if (const auto at = line.find(label); at != std::string::npos) {
            return line.substr(at + label.size());
        }
    }
    return {};
}

TEST_F(DemoWindow, SplitWindowPlaysTheConversationThenTheHostIsTakenOverByHand) {
    start_demo(100, 40);
    watch_conversation();
    ASSERT_TRUE(window().wait_for_text("# the scripted conversation is complete", 20s))
        << window().dump();

    const std::string path = host_side_path(window().screen());
    ASSERT_TRUE(path.starts_with("/dev/pts/")) << window().dump();
    HostSide host(path);
    ASSERT_TRUE(host.is_open()) << path;

    // The host is the person's: its side says what the terminal waits for.
    EXPECT_TRUE(window().wait_for_text("# the terminal is idle: it takes the next host line", 20s))
        << window().dump();

    // A prompt by hand, answered with a click on key 5 (column 62, row 14).
    host.send("SCR1\rCLICK 5\r");
    ASSERT_TRUE(window().wait_for([](const Screen& s) { return row(s, 23) == "CLICK 5"; }, 20s))
        << window().dump();
    EXPECT_TRUE(window().wait_for_text("# the terminal waits for a key on the keypad", 20s))
        << window().dump();
    window().type("\x1b[<0;62;14M");
    EXPECT_TRUE(host.receives("5")) << host.received() << "\n" << window().dump();
    window().type("\x1b[<0;62;14m");

    // A SCR1 as the answer to the key code shows its prompt and asks for
    // no key; the host's side says why.
    host.send("SCR1\rNO KEY\r");
    ASSERT_TRUE(window().wait_for([](const Screen& s) { return row(s, 23) == "NO KEY"; }, 20s))
        << window().dump();
    EXPECT_TRUE(window().wait_for_text("# SCR1 answered a key code: the terminal shows the prompt "
                                       "but asks for no key",
                                       20s))
        << window().dump();
    EXPECT_TRUE(window().wait_for_text("# the terminal waits for a host line", 20s))
        << window().dump();

    // A text screen by hand, acknowledged with the A key.
    host.send("SCR3\r");
    ASSERT_TRUE(host.receives("READY")) << host.received();
    EXPECT_TRUE(window().wait_for_text("# the terminal shows the host's text as it comes and waits "
                                       "for EOT",
                                       20s))
        << window().dump();
    host.send("\x04");
    ASSERT_TRUE(host.receives("READY")) << host.received();
    EXPECT_TRUE(window().wait_for_text("# the terminal waits for a touch of OK (A)", 20s))
        << window().dump();
    window().send_keys({"a"});
    EXPECT_TRUE(host.receives("A")) << host.received() << "\n" << window().dump();
    host.send("SCR4\r");
    EXPECT_TRUE(window().wait_for_text("SCREEN 4", 20s)) << window().dump();
    // SCR3 came after the prompt's screen: its key request waits for the
    // next host line.
    EXPECT_TRUE(window().wait_for_text("# the key request waits", 20s)) << window().dump();

    // The break key, while the terminal is idle. The notice stays until a
    // key, even a key that touched the panel while the terminal ran; the
    // terminal ends, and the demo with it.
    window().send_keys({"C-c"});
    ASSERT_TRUE(window().wait_for_text("Hit any key to return to system", 20s)) << window().dump();
    ASSERT_TRUE(window().wait_for_text(
        "# the terminal has stopped; a key in its window ends the demo", 20s))
        << window().dump();
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(contains(window().screen(), "Hit any key to return to system")) << window().dump();
    press_until_ended("1");
    expect_clean_end("touchpanel demo: complete (1 round of the conversation); the terminal "
                     "stopped on the break key");
}

TEST_F(DemoWindow, ATouchDuringTheScriptHandsTheHostOverAndAFaultsCodeEndsTheSummary) {
    start_demo(130, 40);
    // A click while the script waits for a screen, not for a touch.
    ASSERT_TRUE(window().wait_for([](const Screen& s) { return contains(s, "SCREEN 2"); }, 30s))
        << window().dump();
    window().type("\x1b[<0;2;2M");
    window().type("\x1b[<0;2;2m");
    ASSERT_TRUE(window().wait_for_text(
        "# the scripted host stops: the host is taken over by hand (a touch)", 20s))
        << window().dump();
    EXPECT_FALSE(contains(window().screen(), "gives up")) << window().dump();
    EXPECT_TRUE(window().wait_for_text("# the terminal waits for a host line", 20s))
        << window().dump();

    // By hand: a prompt, a flood of host bytes while the keypad waits, then
    // the key: the next host read finds the queue overflowed.
    const std::string path = host_side_path(window().screen());
    HostSide host(path);
    ASSERT_TRUE(host.is_open()) << path;
    // The terminal waits for a host line after SCR2: the first SCR1 leaves a
    // key request behind, the second one is served with the keypad (each
    // sent once the screen before it is up: nothing is received meanwhile).
    host.send("SCR1\rFIRST\r");
    ASSERT_TRUE(window().wait_for([](const Screen& s) { return row(s, 23) == "FIRST"; }, 20s))
        << window().dump();
    EXPECT_TRUE(window().wait_for_text("# the key request waits: the terminal serves it once it "
                                       "has taken the next host line",
                                       20s))
        << window().dump();
    std::this_thread::sleep_for(1s);
    host.send("SCR1\rFLOOD\r");
    ASSERT_TRUE(window().wait_for([](const Screen& s) { return row(s, 23) == "FLOOD"; }, 20s))
        << window().dump();
    std::this_thread::sleep_for(1s);
    host.flood(64 * 1024);
    std::this_thread::sleep_for(2s);
    window().send_keys({"4"});
    ASSERT_TRUE(window().wait_for_text("ERROR 69 AT LINE 303", 30s)) << window().dump();
    // A key at once, before the demo has noticed the stop: the summary still
    // names it.
    press_until_ended("Enter");
    expect_clean_end("touchpanel demo: stopped: the host is taken over by hand (a touch); "
                     "the terminal stopped with ERROR 69 AT LINE 303");
}

// A key touched by hand as soon as the prompt is up, while the script
// still pauses before its own touch: it is the touch the script waits for,
// and the script plays on. The break key while the script plays: the
// summary names the terminal's stop once, as the script's reason.
TEST_F(DemoWindow, ATouchInThePauseBeforeTheScriptsOwnIsTheAwaitedTouch) {
    start_demo(100, 40, 1000);
    ASSERT_TRUE(window().wait_for(
        [](const Screen& s) {
            return row(s, 23) == "HOW MANY BAGS? TOUCH 0, 1, 4, 5, 8 OR 9 (C CANCELS)";
        },
        30s))
        << window().dump();
    // The prompt is drawn just before the terminal turns to the panel; a
    // touch before that is one the terminal cannot see. A third of the
    // script's 1 s pause gives it time to, and the touch still falls in
    // the pause before the script's own.
    std::this_thread::sleep_for(300ms);
    window().send_keys({"8"});
    ASSERT_TRUE(
        window().wait_for_text("# the operator touches the panel in the script's place", 20s))
        << window().dump();
    EXPECT_TRUE(window().wait_for_text("host gets    8", 20s)) << window().dump();
    ASSERT_TRUE(window().wait_for([](const Screen& s) { return contains(s, "SCREEN 2"); }, 30s))
        << window().dump();
    EXPECT_FALSE(contains(window().screen(), "taken over")) << window().dump();

    window().send_keys({"C-c"});
    ASSERT_TRUE(window().wait_for_text(
        "# the terminal has stopped; a key in its window ends the demo", 20s))
        << window().dump();
    press_until_ended("Enter");
    expect_clean_end("touchpanel demo: stopped: the terminal stopped on the break key");
}

TEST_F(DemoWindow, SmallWindowGivesTheHostItsOwnWindowAndStopsFromThere) {
    start_demo(80, 25);
    ASSERT_TRUE(window().wait_for_text("Press Enter to start.", 20s)) << window().dump();
    EXPECT_TRUE(window().wait_for_text("Take the host over from another window: /dev/pts/", 20s))
        << window().dump();
    window().send_keys({"Enter"});
    watch_conversation();

    window().send_keys({"F2"});
    ASSERT_TRUE(window().wait_for_text("# the scripted conversation is complete", 20s))
        << window().dump();
    // Ctrl+C in the host's window ends the driver; the terminal is told to
    // go (SIGHUP) and goes without waiting for a key.
    window().send_keys({"C-c"});
    expect_clean_end("touchpanel demo: complete (1 round of the conversation)");
}

} // namespace
} // namespace tp::demo_test
