// run_command on Linux: the length limit and the interpreter, the serial
// ports suspended around the command (output sent first, input meanwhile
// lost), the cursor asked from the terminal afterwards, and a terminate
// request during a command.

#include "tests/touchpanel/channels/linux/layer_fixture.hpp"

#include <sys/ioctl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace tp {
namespace {

using namespace test;

constexpr int host_channel = 2;

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// A command of exactly `length` bytes that runs `core` first.
std::string padded(std::string core, std::size_t length) {
    core += " #";
    core.resize(length, 'x');
    return core;
}

int bytes_unread(int fd) {
    int count = 0;
    ::ioctl(fd, FIONREAD, &count);
    return count;
}

class Commands : public LinuxLayerTest {
  protected:
    const pthread_t main_thread = ::pthread_self();
    Pty host;
    TempDir dir;

    void SetUp() override {
        settings.port_variables[port_index(1)] = host.slave_path();
        LinuxLayerTest::SetUp();
        open_host();
    }
    void open_host() { layer->open_serial_channel(host_channel, "COM1:9600,N,8,1,CS0,DS0", 256); }
    // The devices again with COMSPEC set to `comspec`, the host port open.
    void start_with_comspec(const std::string& comspec) {
        settings.comspec = comspec;
        start(null.get(), null.get());
        open_host();
    }
};

TEST_F(Commands, A124ByteCommandRunsA125ByteOneIsFault5) {
    const std::string ran = dir.file("ran");
    layer->run_command(padded("echo >" + quoted(ran), 124));
    EXPECT_TRUE(file_exists(ran));

    const std::string not_run = dir.file("not-run");
    EXPECT_EQ(fault_of([&] { layer->run_command(padded("echo >" + quoted(not_run), 125)); }),
              fault_code::illegal_function_call);
    EXPECT_FALSE(file_exists(not_run));
}

TEST_F(Commands, TheInterpreterIsComspecRunWithDashCInOurEnvironment) {
    const std::string script = dir.file("interpreter");
    const std::string args = dir.file("args");
    write_file(script,
               "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" \"$TP_MARK\" > " + quoted(args) + "\n");
    ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
    start_with_comspec(script);
    const ScopedEnv mark("TP_MARK", "inherited");
    layer->run_command("POP SCR4");
    EXPECT_EQ(read_file(args), script + "\n-c\nPOP SCR4\ninherited\n");
}

TEST_F(Commands, AnInterpreterThatCannotStartIsFault5OnceThePortsAreBack) {
    start_with_comspec(dir.file("no-such-interpreter"));
    EXPECT_EQ(fault_of([&] { layer->run_command("POP SCR4"); }), fault_code::illegal_function_call);
    host.write("after\r");
    EXPECT_EQ(layer->read_line(host_channel), "after");
}

TEST_F(Commands, QueuedOutputLeavesBeforeTheCommandAndInputUntilItEndsIsLost) {
    const UniqueFd observer = host.open_slave();
    host.write("unread\r");
    ASSERT_TRUE(eventually([&] { return layer->chars_waiting(host_channel) == 7; }));
    const std::string line(300, 'o');
    layer->send_line(host_channel, line);

    // The command says it started, then waits until the test opens the gate.
    const std::string started = dir.file("started");
    const std::string gate = dir.file("gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    std::string sent_before_gate;
    std::thread peer([&] {
        if (!eventually([&] { return file_exists(started); }, 10s)) {
            return;
        }
        sent_before_gate = host.read(line.size() + 1, 5s);
        host.write("during\r");
        eventually([&] { return bytes_unread(observer.get()) >= 7; }, 5s);
        const UniqueFd open_gate(::open(gate.c_str(), O_WRONLY | O_CLOEXEC));
        [[maybe_unused]] const ssize_t put = ::write(open_gate.get(), "\n", 1);
    });
    layer->run_command("echo >" + quoted(started) + "; read x <" + quoted(gate));
    peer.join();

    EXPECT_EQ(sent_before_gate, line + "\r") << "all of it was out while the command ran";
    EXPECT_TRUE(layer->input_empty(host_channel)) << "unread and new input are both gone";
    host.write("after\r");
    EXPECT_EQ(layer->read_line(host_channel), "after");
}

TEST_F(Commands, ACommandDiscardsWhatTheQueueAndTheKernelHold) {
    const UniqueFd observer = host.open_slave();
    host.write("queued\r");
    ASSERT_TRUE(eventually([&] { return layer->chars_waiting(host_channel) == 7; }));
    host.write(std::string(600, 'x'));
    ASSERT_TRUE(eventually([&] { return bytes_unread(observer.get()) == 600; }));
    layer->run_command("true");
    EXPECT_TRUE(layer->input_empty(host_channel));
    EXPECT_EQ(bytes_unread(observer.get()), 0) << "what the kernel held is gone too";
    host.write("after\r");
    EXPECT_EQ(layer->read_line(host_channel), "after") << "and no overflow is reported for it";
}

// A process that has ended, or is only waiting to be reaped.
bool gone(pid_t pid) {
    const std::string stat = read_file_or_empty("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 3, ") Z") == 0;
}

TEST_F(Commands, ATerminateRequestEndsTheCommandWithWhatItStarted) {
    // The interpreter runs an inner shell, which runs sleeps in turn: the
    // utility the interpreter started, as it were.
    const std::string inner = dir.file("inner");
    const auto begin = std::chrono::steady_clock::now();
    std::thread request([&] {
        eventually([&] { return !read_file_or_empty(inner).empty(); }, 10s);
        // The terminate request comes as a signal to the program's thread, as
        // kill(1) would send it; the handler only marks it.
        ::pthread_kill(main_thread, SIGTERM); // NOLINT(bugprone-bad-signal-to-kill-thread)
    });
    // Bounded, so that a failing run leaves nothing behind for long.
    layer->run_command("sh -c 'echo $$ >" + quoted(inner) +
                       "; n=0; while [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done'");
    request.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s) << "the command was not ended";
    EXPECT_THROW(layer->poll_events(), TerminateRequest);
    const auto inner_pid = static_cast<pid_t>(std::stol("0" + read_file_or_empty(inner)));
    ASSERT_GT(inner_pid, 0);
    EXPECT_TRUE(eventually([&] { return gone(inner_pid); }))
        << "what the interpreter started goes with it";
    if (!gone(inner_pid)) {
        ::kill(inner_pid, SIGKILL);
    }
}

// The test's stand-in for the operator's terminal: a pseudo-terminal whose
// slave is the keyboard and the screen. It records what is drawn and answers
// the cursor position query with `answer` (nothing when empty).
class AnsweringTerminal {
  public:
    explicit AnsweringTerminal(std::string answer) : m_answer(std::move(answer)) {
        m_reader = std::thread([this] { read_loop(); });
    }
    ~AnsweringTerminal() {
        m_stop = true;
        m_reader.join();
    }
    AnsweringTerminal(const AnsweringTerminal&) = delete;
    AnsweringTerminal& operator=(const AnsweringTerminal&) = delete;

    int slave() const { return m_slave.get(); }
    void type(std::string_view keys) const { m_pty.write(keys); }
    std::string drawn() const {
        const std::lock_guard lock(m_mutex);
        return m_drawn;
    }
    int queries() const {
        const std::lock_guard lock(m_mutex);
        return m_queries;
    }

  private:
    void read_loop() {
        while (!m_stop) {
            const std::string got = m_pty.read_available(20ms);
            const std::lock_guard lock(m_mutex);
            m_drawn += got;
            for (auto at = m_drawn.find("\x1b[6n", m_scanned); at != std::string::npos;
                 at = m_drawn.find("\x1b[6n", m_scanned)) {
                m_scanned = at + 4;
                ++m_queries;
                if (!m_answer.empty()) {
                    m_pty.write(m_answer);
                }
            }
        }
    }

    Pty m_pty;
    UniqueFd m_slave = m_pty.open_slave();
    std::string m_answer;
    mutable std::mutex m_mutex;
    std::string m_drawn;
    std::size_t m_scanned = 0;
    int m_queries = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
};

struct CursorCase {
    const char* name;
    std::string answer;
    CursorPosition before;
    CursorPosition after;
    friend void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }
};

class CursorAfterACommand : public Commands, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(CursorAfterACommand, IsTakenFromTheTerminal) {
    AnsweringTerminal terminal(GetParam().answer);
    start(terminal.slave(), terminal.slave());
    layer->open_serial_channel(host_channel, "COM1:9600,N,8,1,CS0,DS0", 256);
    const CursorPosition before = GetParam().before;
    if (before.column == 81) {
        layer->move_cursor(before.row, 1);
        layer->print_text(std::string(80, '-'), LineEnd::none);
    } else {
        layer->move_cursor(before.row, before.column);
    }
    ASSERT_EQ(layer->console().cursor(), before);
    layer->run_command("true");
    EXPECT_EQ(terminal.queries(), 1);
    EXPECT_EQ(layer->console().cursor(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CursorAfterACommand,
    ::testing::Values(CursorCase{"Moved", "\x1b[10;20R", {3, 4}, {10, 20}},
                      // Row 25: an end of line follows (rows 1-24 scroll).
                      CursorCase{"LeftOnRow25", "\x1b[25;7R", {3, 4}, {24, 1}},
                      // Keys typed during the command come before the answer.
                      CursorCase{"AfterTypedKeys", "ab\x1b[A\x1b[2;3R", {3, 4}, {2, 3}},
                      // A pending wrap is shown at column 80; an answer there keeps it.
                      CursorCase{"PendingWrapKept", "\x1b[5;80R", {5, 81}, {5, 81}},
                      // Off the 80x25 grid: taken onto it.
                      CursorCase{"LargerTerminal", "\x1b[20;132R", {3, 4}, {20, 80}},
                      // No answer within the time limit: the cursor stays.
                      CursorCase{"NoAnswer", "", {3, 4}, {3, 4}}),
    [](const ::testing::TestParamInfo<CursorCase>& param) {
        return std::string(param.param.name);
    });

TEST_F(Commands, ALateAnswerToAnEarlierQueryIsNotTakenForTheNext) {
    AnsweringTerminal terminal("\x1b[10;20R");
    start(terminal.slave(), terminal.slave());
    terminal.type("\x1b[9;9R");
    ASSERT_TRUE(eventually([&] { return bytes_unread(terminal.slave()) == 6; }));
    layer->run_command("true");
    EXPECT_EQ(layer->console().cursor(), (CursorPosition{10, 20}));
}

TEST_F(Commands, WithTheKeyboardRedirectedTheCursorIsNotAsked) {
    AnsweringTerminal terminal("\x1b[10;20R");
    start(null.get(), terminal.slave());
    layer->move_cursor(3, 4);
    layer->run_command("true");
    EXPECT_EQ(layer->console().cursor(), (CursorPosition{3, 4}));
    stop();
    EXPECT_EQ(terminal.queries(), 0);
}

TEST_F(Commands, AfterACommandOnlyCellsTheTerminalWritesAreDrawnAgain) {
    AnsweringTerminal terminal("\x1b[3;4R");
    start(terminal.slave(), terminal.slave());
    layer->move_cursor(3, 1);
    layer->print_text("before", LineEnd::none);
    layer->run_command("true");
    const std::size_t mark = terminal.drawn().size();
    layer->print_text("X", LineEnd::none);
    ASSERT_TRUE(eventually([&] { return terminal.drawn().find('X', mark) != std::string::npos; }));
    const std::string after = terminal.drawn().substr(mark);
    EXPECT_EQ(after.find("before"), std::string::npos)
        << "what the command drew over is left alone";
    EXPECT_NE(after.find("\x1b[1;24r"), std::string::npos) << "the scroll region is set again";
    EXPECT_NE(after.find(Renderer::cursor_to(3, 4) + "X"), std::string::npos);
}

} // namespace
} // namespace tp
