// Stopping the terminal from outside in each of its waits: the break key
// (Ctrl+C typed in the pane), SIGTERM and SIGHUP. Every way out leaves the
// keyboard and both ports as they were found, reaps what it started and
// exits with status 0.

#include "tests/e2e/e2e_support.hpp"
#include "tp/unique_fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

namespace tp::e2e {
namespace {

enum class WaitState { idle, host_line, touch, host_text, screen };
enum class StopBy { break_key, sigterm, sighup };

const char* name_of(WaitState state) {
    switch (state) {
    case WaitState::idle:
        return "Idle";
    case WaitState::host_line:
        return "HostLine";
    case WaitState::touch:
        return "Touch";
    case WaitState::host_text:
        return "HostText";
    case WaitState::screen:
        return "Screen";
    }
    return "?";
}

const char* name_of(StopBy stop) {
    switch (stop) {
    case StopBy::break_key:
        return "BreakKey";
    case StopBy::sigterm:
        return "Sigterm";
    case StopBy::sighup:
        return "Sighup";
    }
    return "?";
}

void PrintTo(WaitState state, std::ostream* out) {
    *out << name_of(state);
}
void PrintTo(StopBy stop, std::ostream* out) {
    *out << name_of(stop);
}

// The row that "*Break*" ends up on, as the state left the cursor.
const char* break_row(WaitState state) {
    return state == WaitState::host_line ? "MESSAGE1*Break*" : "*Break*";
}

// Brings a started terminal into `state`, waiting there.
::testing::AssertionResult enter(Rig& rig, WaitState state) {
    switch (state) {
    case WaitState::idle:
        break;
    case WaitState::host_line:
        rig.auxiliary.write("MESSAGE1\r");
        if (!rig.host.read_until("MESSAGE1\r") || !rig.pane.wait_for_row(1, "MESSAGE1")) {
            return ::testing::AssertionFailure() << "no relay\n" << rig.pane.dump();
        }
        break;
    case WaitState::touch:
        rig.host.write("SCR1\rANSWER PLEASE\r");
        if (!rig.pane.wait_for_row(23, "ANSWER PLEASE")) {
            return ::testing::AssertionFailure() << "no prompt\n" << rig.pane.dump();
        }
        break;
    case WaitState::host_text:
        rig.host.write("SCR3\r");
        if (!rig.host.read_until("READY\r")) {
            return ::testing::AssertionFailure() << "no READY: " << rig.host.received();
        }
        break;
    case WaitState::screen:
        rig.host.write("SCR4\r");
        if (!rig.wait_for_pop_calls(1) ||
            !rig.pane.wait_for([](const Screen& rows) { return rows[24].ends_with("SCR4"); })) {
            return ::testing::AssertionFailure() << "no screen\n" << rig.pane.dump();
        }
        // The utility holds: the terminal waits for its command.
        return ::testing::AssertionSuccess();
    }
    if (!rig.wait_blocked()) {
        return ::testing::AssertionFailure() << "not waiting";
    }
    return ::testing::AssertionSuccess();
}

class StopInEachWait : public ::testing::TestWithParam<std::tuple<WaitState, StopBy>> {};

TEST_P(StopInEachWait, LeavesEverythingAsItWasAndExitsWithZero) {
    const auto [state, stop] = GetParam();
    Rig rig;
    rig.use_recording_pop(state == WaitState::screen ? PopMode::draw_and_hold : PopMode::draw);
    const std::string host_before = rig.host.settings();
    const std::string auxiliary_before = rig.auxiliary.settings();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    ASSERT_TRUE(enter(rig, state));

    switch (stop) {
    case StopBy::break_key:
        rig.pane.send_keys({"C-c"});
        if (state == WaitState::touch) {
            // A read of the pointing device is not cut short: the break
            // takes effect once the device has delivered its next report.
            EXPECT_FALSE(rig.pane.wait_for_text("*Break*", 300ms)) << rig.pane.dump();
            rig.touch("0");
        }
        ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
        {
            const Screen rows = rig.pane.screen();
            const int at = find_row(rows, "Hit any key to return to system");
            ASSERT_GE(at, 1);
            const std::string& row = rows[static_cast<std::size_t>(at - 1)];
            // Not even while the utility draws does the keyboard echo the
            // Ctrl+C ("^C").
            EXPECT_EQ(row, break_row(state)) << rig.pane.dump();
            EXPECT_EQ(find_row(rows, "ERROR"), -1) << rig.pane.dump();
        }
        EXPECT_FALSE(rig.ended());
        ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
        break;
    case StopBy::sigterm:
    case StopBy::sighup:
        rig.send_signal(stop == StopBy::sigterm ? SIGTERM : SIGHUP);
        // No key wait: the terminal ends by itself.
        ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
        EXPECT_EQ(find_row(rig.pane.screen(), "Hit any key"), -1) << rig.pane.dump();
        break;
    }
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.pane.modes(), Tmux::fresh_modes);
    // Nothing the terminal started (a utility drawing a screen included)
    // goes on running after it.
    EXPECT_EQ(rig.left_running(), 0);
    EXPECT_EQ(rig.host.settings(), host_before);
    EXPECT_EQ(rig.auxiliary.settings(), auxiliary_before);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, StopInEachWait,
    ::testing::Combine(::testing::Values(WaitState::idle, WaitState::host_line, WaitState::touch,
                                         WaitState::host_text, WaitState::screen),
                       ::testing::Values(StopBy::break_key, StopBy::sigterm, StopBy::sighup)),
    [](const auto& param_info) {
        return std::string(name_of(std::get<0>(param_info.param))) +
               name_of(std::get<1>(param_info.param));
    });

class StopDuringTheKeyPrompt : public ::testing::TestWithParam<StopBy> {};

// The stop notice's key wait ends on a key, the break key, or a terminate
// request alike.
TEST_P(StopDuringTheKeyPrompt, EndsAtOnce) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.pane.send_keys({"C-c"});
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    switch (GetParam()) {
    case StopBy::break_key:
        rig.pane.send_keys({"C-c"});
        break;
    case StopBy::sigterm:
        rig.send_signal(SIGTERM);
        break;
    case StopBy::sighup:
        rig.send_signal(SIGHUP);
        break;
    }
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.pane.row(1), "*Break*");
}

INSTANTIATE_TEST_SUITE_P(Terminal, StopDuringTheKeyPrompt,
                         ::testing::Values(StopBy::break_key, StopBy::sigterm, StopBy::sighup),
                         [](const auto& param_info) {
                             return std::string(name_of(param_info.param));
                         });

enum class BlockedIn { relay, break_notice };

class StopWithTheScreenBlocked : public ::testing::TestWithParam<std::tuple<BlockedIn, StopBy>> {};

// The pane's output is stopped, so the terminal's next console write blocks
// (as behind a reader that stopped reading): a terminate request still ends
// it, with the keyboard and the ports put back.
TEST_P(StopWithTheScreenBlocked, EndsAllTheSame) {
    const auto [blocked_in, stop] = GetParam();
    Rig rig;
    const std::string host_before = rig.host.settings();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.pane.stop_output(true);
    if (blocked_in == BlockedIn::relay) {
        rig.auxiliary.write("MESSAGE1\r");
        ASSERT_TRUE(rig.host.read_until("MESSAGE1\r")) << rig.host.received();
    } else {
        rig.pane.send_keys({"C-c"});
    }
    // Long enough for the write of row 1 or "*Break*" to be under way.
    EXPECT_FALSE(rig.wait_ended(500ms));
    rig.send_signal(stop == StopBy::sighup ? SIGHUP : SIGTERM);
    const bool ended = rig.wait_ended();
    rig.pane.stop_output(false);
    ASSERT_TRUE(ended || rig.wait_ended()) << rig.pane.dump();
    EXPECT_TRUE(ended) << "ended only once output went on";
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.host.settings(), host_before);
}

INSTANTIATE_TEST_SUITE_P(Terminal, StopWithTheScreenBlocked,
                         ::testing::Combine(::testing::Values(BlockedIn::relay,
                                                              BlockedIn::break_notice),
                                            ::testing::Values(StopBy::sigterm, StopBy::sighup)),
                         [](const auto& param_info) {
                             return std::string(std::get<0>(param_info.param) == BlockedIn::relay
                                                    ? "DuringARelay"
                                                    : "DuringTheBreakNotice") +
                                    name_of(std::get<1>(param_info.param));
                         });

// A utility that leaves a child behind which ignores SIGTERM (and the break
// key, so that it outlives a Ctrl+C whenever that comes) and draws on
// the screen every 50 ms (bounded, so that a failed test leaves nothing for
// long); the utility itself holds until the test lets it go, or not.
std::string pop_leaving_a_stubborn_child(const Rig& rig, bool hold) {
    std::string body =
        "printf '%s\\n' \"$*\" >> " + shell_quote(rig.dir.path() + "/pop.log") + "\n";
    body += "(trap '' TERM INT; n=0; while [ $n -lt 600 ]; do printf '\\033[12;30HSTRAY%s' $n; "
            "sleep 0.05; n=$((n+1)); done) &\n";
    if (hold) {
        body += "n=0; while [ ! -e " + shell_quote(rig.dir.path() + "/pop.go") +
                " ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done\n";
    }
    return body;
}

class WhatACommandLeft : public ::testing::TestWithParam<StopBy> {};

// Whatever a screen's utility started ends with the terminal, even a child
// that ignores SIGTERM and outlived the utility: nothing goes on drawing.
TEST_P(WhatACommandLeft, EndsWithTheTerminal) {
    const StopBy stop = GetParam();
    Rig rig;
    // Under SIGTERM the utility is still drawing; under the break key it has
    // ended and left its child running.
    rig.use_pop_script(pop_leaving_a_stubborn_child(rig, stop == StopBy::sigterm));
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR4\r");
    ASSERT_TRUE(rig.pane.wait_for_text("STRAY")) << rig.pane.dump();
    if (stop == StopBy::sigterm) {
        rig.send_signal(SIGTERM);
        // The child gets the grace of 5 seconds before it is killed.
        ASSERT_TRUE(rig.wait_ended(20s)) << rig.pane.dump();
    } else {
        rig.pane.send_keys({"C-c"});
        ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
        // A key each 250 ms (keys typed before the key wait are thrown away)
        // until the end, which waits out the child's grace: the terminal has
        // a child all along, so press_key_until_ended would not press.
        const auto end = Clock::now() + 20s;
        while (!rig.ended() && Clock::now() < end) {
            rig.pane.send_keys({"x"});
            rig.wait_ended(250ms);
        }
        ASSERT_TRUE(rig.ended()) << rig.pane.dump();
    }
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.left_running(), 0);
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    // The screen stays as the terminal left it.
    const Screen before = rig.pane.screen();
    EXPECT_FALSE(rig.pane.wait_for([&](const Screen& rows) { return rows != before; }, 300ms))
        << rig.pane.dump();
}

INSTANTIATE_TEST_SUITE_P(Terminal, WhatACommandLeft,
                         ::testing::Values(StopBy::sigterm, StopBy::break_key),
                         [](const auto& param_info) {
                             return std::string(name_of(param_info.param));
                         });

// The line of a POP script that records its call in pop.log.
std::string recording(const Rig& rig) {
    return "printf '%s\\n' \"$*\" >> " + shell_quote(rig.dir.path() + "/pop.log") + "\n";
}

// Whatever a command left that forks a new copy of itself every half
// millisecond once it is told to end, so that every process id seen is gone
// by the time it is killed: it ends with the terminal all the same.
TEST(Terminal, WhatACommandLeftEndsWithTheTerminalHoweverItForks) {
    Rig rig;
    rig.use_pop_script(recording(rig) + shell_quote(TP_E2E_FORKER) + " 30 &\n");
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR4\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(1));
    // The utility has ended; what it left is the terminal's (a subreaper).
    std::this_thread::sleep_for(300ms);
    rig.send_signal(SIGTERM);
    // The grace of 5 seconds, then the kill.
    ASSERT_TRUE(rig.wait_ended(20s)) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.left_running(), 0);
}

// The children of `pid` that have ended and not been reaped.
int zombies_of(int pid) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = read_file_or_empty(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        char state = 0;
        int parent = 0;
        if (close != std::string::npos &&
            std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == pid && state == 'Z') {
            ++count;
        }
    }
    return count;
}

// What a command leaves behind is reaped as it ends, while the terminal
// sleeps in its idle wait, not only at the next command.
TEST(Terminal, WhatACommandLeftIsReapedWhileIdle) {
    Rig rig;
    rig.use_pop_script(recording(rig) + "for n in 1 2 3 4 5 6 7 8 9 10; do sleep 0.2 & done\n");
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR4\r");
    ASSERT_TRUE(rig.wait_for_pop_calls(1));
    const int pid = rig.pid().value_or(-1);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(zombies_of(pid), 0);
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
}

class FatalSignal : public ::testing::TestWithParam<int> {};

// A signal that ends the program by its default action still finds the
// keyboard, both ports and the screen's scroll region put back first.
TEST_P(FatalSignal, LeavesTheConsoleAndThePortsAsTheyWere) {
    Rig rig;
    rig.shell_setup = "ulimit -c 0";
    const std::string host_before = rig.host.settings();
    const std::string auxiliary_before = rig.auxiliary.settings();
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.send_signal(GetParam());
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "signal " + std::to_string(GetParam()));
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.host.settings(), host_before);
    EXPECT_EQ(rig.auxiliary.settings(), auxiliary_before);
    EXPECT_NE(rig.pane.modes().find("region 0-24"), std::string::npos) << rig.pane.modes();
}

INSTANTIATE_TEST_SUITE_P(Terminal, FatalSignal,
                         ::testing::Values(SIGQUIT, SIGSEGV, SIGBUS, SIGXCPU, SIGUSR1, SIGALRM),
                         [](const auto& param_info) {
                             return std::string(sigabbrev_np(param_info.param));
                         });

// A FIFO for standard error whose reader (the test) does not read: filled,
// it takes no output, as a journal stream behind a stuck journald.
class StalledErrorPipe {
  public:
    explicit StalledErrorPipe(std::string path) : m_path(std::move(path)) {
        ::mkfifo(m_path.c_str(), 0600);
        m_read.reset(::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        m_write.reset(::open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const std::string& path() const { return m_path; }
    void fill() const {
        const std::string chunk(4096, '.');
        while (::write(m_write.get(), chunk.data(), chunk.size()) > 0) {
        }
    }
    // What the program wrote since the last drain (the test's filling left out).
    std::string drain() const {
        std::string text;
        char buffer[4096];
        for (ssize_t got = 0; (got = ::read(m_read.get(), buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        text.erase(0, text.find_first_not_of('.'));
        return text;
    }

  private:
    std::string m_path;
    UniqueFd m_read;
    UniqueFd m_write;
};

enum class ErrorStalls { before_start, before_break };

class StopWithStandardErrorStalled : public ::testing::TestWithParam<ErrorStalls> {};

// Standard error takes no output from the start-up line on, or from the
// break key's stop line on: the terminal starts, draws its break notice and
// ends on SIGTERM with everything put back all the same. Lines it could not
// write are counted, and the count comes first once standard error takes
// output again.
TEST_P(StopWithStandardErrorStalled, NeverHoldsTheTerminal) {
    const ErrorStalls stalls = GetParam();
    Rig rig;
    const StalledErrorPipe error(rig.dir.path() + "/stderr");
    const std::string host_before = rig.host.settings();
    if (stalls == ErrorStalls::before_start) {
        error.fill();
    }
    rig.open_point_writer();
    rig.launch({}, "2>" + shell_quote(error.path()));
    EXPECT_TRUE(rig.wait_ports_open(3s)) << "start-up held by standard error";
    ASSERT_TRUE(rig.wait_blocked());
    if (stalls == ErrorStalls::before_start) {
        error.drain();
    } else {
        error.fill();
    }
    rig.pane.send_keys({"C-c"});
    EXPECT_TRUE(rig.pane.wait_for_text("*Break*", 3s)) << rig.pane.dump();
    if (stalls == ErrorStalls::before_start) {
        ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
        EXPECT_NE(error.drain().find("1 diagnostic line dropped: standard error took no "
                                     "output\ntouchpanel: stopped by the break key"),
                  std::string::npos);
        error.fill();
    }
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended(5s)) << "a terminate request did not end it";
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.host.settings(), host_before);
}

INSTANTIATE_TEST_SUITE_P(Terminal, StopWithStandardErrorStalled,
                         ::testing::Values(ErrorStalls::before_start, ErrorStalls::before_break),
                         [](const auto& param_info) {
                             return std::string(param_info.param == ErrorStalls::before_start
                                                    ? "FromTheStart"
                                                    : "FromTheBreakKey");
                         });

TEST(Terminal, KeyTypedBeforeTheKeyPromptIsDiscarded) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.pane.send_keys({"C-c", "a", "b", "c"});
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    // The keys typed with the break were thrown away, not taken as the key.
    // Longer than the pause before the key wait.
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_TRUE(rig.stays_idle(500ms));
    EXPECT_FALSE(rig.ended());
    // Nothing typed was echoed.
    EXPECT_EQ(rig.pane.row(1), "*Break*");
    ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
}

} // namespace
} // namespace tp::e2e
