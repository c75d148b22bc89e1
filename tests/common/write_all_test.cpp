// The one write loop, with its system calls scripted: interruptions, a full
// descriptor, short writes and failures, and a stop asked for mid-way.

#include "tests/common/scripted_writes.hpp"
#include "tp/unique_fd.hpp"
#include "tp/write_all.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tp {
namespace {

using test::ScriptedWrites;
using test::WriteStep;

// Ten different bytes, so a lost, repeated or reordered one shows in a comparison.
constexpr std::string_view payload = "0123456789";

// A pipe whose reading end the test drains; it holds far more than a payload.
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
    Pipe() {
        std::array<int, 2> fds{};
        // Non-blocking, so draining an empty pipe returns at once instead of hanging the test. If
        // pipe2 fails, both ends stay unset, which the parameterized tests catch by asserting on
        // write_end.
        if (::pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
            read_end.reset(fds[0]);
            write_end.reset(fds[1]);
        }
    }
    // Consumes what it returns: a second call yields only bytes written since. An empty pipe makes
    // read fail with EAGAIN, which gives an empty string here.
    std::string drained() const {
        std::string out(4096, '\0');
        const ssize_t got = ::read(read_end.get(), out.data(), out.size());
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return out;
    }
};

// One script and what it must lead to. write_calls counts refused calls too: in
// ShortFullInterruptedShort, 1 byte goes out, the next call finds the pipe full, the third is
// interrupted, the fourth sends 8, and the fifth, past the script, sends the last byte. That is 1
// + 8 + 1 = 10 bytes in 5 calls with one poll.
struct WriteCase {
    const char* name;
    std::vector<WriteStep> script;
    WriteResult result;
    std::size_t arrived;     // bytes of the payload that reached the pipe
    std::size_t write_calls; // writes the loop made
    std::size_t polls;       // waits for room
    int error = 0;           // errno after a failure
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// WriteCase; a failing case is then reported by name.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const std::vector<WriteCase> write_cases = {
    {"OneWrite", {}, WriteResult::done, 10, 1, 0},
    {"InterruptedThenWhole", {WriteStep::interrupted()}, WriteResult::done, 10, 2, 0},
    {"InterruptedTwice", {WriteStep::interrupted(), WriteStep::interrupted()}, WriteResult::done, 10, 3, 0},
    {"FullWaitsForRoom", {WriteStep::full()}, WriteResult::done, 10, 2, 1},
    {"ShortWritesGoOnWithTheRest",
     {WriteStep::short_write(3), WriteStep::short_write(3)}, WriteResult::done, 10, 3, 0},
    {"ShortFullInterruptedShort",
     {WriteStep::short_write(1), WriteStep::full(), WriteStep::interrupted(), WriteStep::short_write(8)},
     WriteResult::done, 10, 5, 1},
    {"FailureAtOnce", {WriteStep::failure(EIO)}, WriteResult::failed, 0, 1, 0, EIO},
    {"FailureAfterAShortWriteKeepsWhatWasWritten",
     {WriteStep::short_write(4), WriteStep::failure(EPIPE)}, WriteResult::failed, 4, 2, 0, EPIPE},
    {"FailureAfterAWait", {WriteStep::full(), WriteStep::failure(ENOSPC)}, WriteResult::failed, 0, 2, 1, ENOSPC},
};
// clang-format on

class WriteAll : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteAll, StoppableForm) {
    const WriteCase& c = GetParam();
    Pipe pipe;
    ASSERT_TRUE(pipe.write_end);
    // Starts at a count no case expects, so a call that leaves it unset fails the comparison
    // below.
    std::size_t written = 99;
    WriteResult result{};
    std::size_t calls = 0;
    std::size_t polls = 0;
    int error = 0;
    {
        const ScriptedWrites script(c.script, pipe.write_end.get());
        // The stop always answers no and no wake descriptor is given, so the script alone decides
        // the outcome.
        result = write_all(
            pipe.write_end.get(), payload, -1, [] { return false; }, &written);
        // Copied at once, before the expectations or the read from the pipe can change errno.
        error = errno;
        calls = script.writes();
        polls = script.polls();
        // A step left over would mean that the loop ended before it met everything the case
        // describes.
        EXPECT_EQ(script.steps_left(), 0U);
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(written, c.arrived);
    // Holds for failures too: with 4 bytes sent before EPIPE, the pipe must contain exactly
    // "0123".
    EXPECT_EQ(pipe.drained(), payload.substr(0, c.arrived));
    EXPECT_EQ(calls, c.write_calls);
    EXPECT_EQ(polls, c.polls);
    if (c.result == WriteResult::failed) {
        EXPECT_EQ(error, c.error);
    }
}

// The forms that only say whether every byte went: the plain one, and the
// patient one with time to spare, which is the plain one then.
TEST_P(WriteAll, PlainAndPatientForms) {
    const WriteCase& c = GetParam();
    const std::function<bool(int)> forms[] = {
        [](int fd) { return write_all(fd, payload); },
        [](int fd) { return write_all(fd, payload, std::chrono::seconds(10)); },
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(&form == &forms[0] ? "plain" : "patient");
        Pipe pipe;
        ASSERT_TRUE(pipe.write_end);
        bool done = false;
        int error = 0;
        {
            const ScriptedWrites script(c.script, pipe.write_end.get());
            done = form(pipe.write_end.get());
            error = errno;
        }
        EXPECT_EQ(done, c.result == WriteResult::done);
        EXPECT_EQ(pipe.drained(), payload.substr(0, c.arrived));
        if (!done) {
            EXPECT_EQ(error, c.error);
        }
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Script, WriteAll, ::testing::ValuesIn(write_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// A script run with a stop that always answers yes, and the number of bytes sent by the time the
// loop gives up.
struct StopCase {
    const char* name;
    std::vector<WriteStep> script;
    std::size_t written;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

// A stop asked for is seen after an interrupted or short write and after a
// wait for room, never before the first write.
const std::vector<StopCase> stop_cases = {
    {"AfterAnInterruption", {WriteStep::interrupted()}, 0},
    {"AfterAShortWrite", {WriteStep::short_write(4)}, 4},
    {"AfterAWaitForRoom", {WriteStep::short_write(2), WriteStep::full()}, 2},
};

class WriteAllStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(WriteAllStops, WithWhatWasWritten) {
    const StopCase& c = GetParam();
    Pipe pipe;
    ASSERT_TRUE(pipe.write_end);
    std::size_t written = 99;
    WriteResult result{};
    {
        const ScriptedWrites script(c.script, pipe.write_end.get());
        result = write_all(
            pipe.write_end.get(), payload, -1, [] { return true; }, &written);
    }
    EXPECT_EQ(result, WriteResult::stopped);
    EXPECT_EQ(written, c.written);
    // The reported count and the pipe must agree: after a short write of 4, the remaining 6 bytes
    // are not sent.
    EXPECT_EQ(pipe.drained(), payload.substr(0, c.written));
}

INSTANTIATE_TEST_SUITE_P(Script, WriteAllStops, ::testing::ValuesIn(stop_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(WriteAllStop, AWholeWriteIsDoneWithoutAskingTheStop) {
    Pipe pipe;
    int asked = 0;
    // The callback counts its calls and would answer yes to the first, so a loop that asked after
    // the complete write could be caught by either expectation.
    EXPECT_EQ(write_all(pipe.write_end.get(), payload, -1, [&] { return ++asked > 0; }),
              WriteResult::done);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(pipe.drained(), payload);
}

TEST(WriteAllStop, TheWakeDescriptorEndsAWaitForRoomAndIsDrained) {
    Pipe pipe;
    Pipe wake;
    // Written beforehand, so the wake is already readable when the wait begins and no second
    // thread is needed.
    ASSERT_EQ(::write(wake.write_end.get(), "w", 1), 1);
    // The pipe is reported full once: the wait for room sees the wake too,
    // which is drained before the stop is asked.
    const ScriptedWrites script({WriteStep::full()}, pipe.write_end.get());
    bool stop = false;
    // Answers yes only if the wake pipe is already empty, which shows that write_all drained it
    // before asking. Were the byte still there, this call would take it and answer no, and the
    // next write, past the script, would be free to send the payload.
    const auto stop_once_woken = [&] { return stop = wake.drained().empty(); };
    EXPECT_EQ(write_all(pipe.write_end.get(), payload, wake.read_end.get(), stop_once_woken),
              WriteResult::stopped);
    EXPECT_TRUE(stop);
}

struct NoTimeCase {
    const char* name;
    std::vector<WriteStep> script; // the first write's outcome
    bool done;
    std::size_t arrived; // bytes of the payload that reached the pipe
    int error;           // errno when not done
};

void PrintTo(const NoTimeCase& c, std::ostream* os) {
    *os << c.name;
}

// The patient form with no time: its first write is all it makes, whatever
// that write leaves, and a failure keeps its own errno.
const std::vector<NoTimeCase> no_time_cases = {
    {"AWholeWriteIsDone", {}, true, payload.size(), 0},
    {"AShortWriteKeepsWhatWent", {WriteStep::short_write(3)}, false, 3, ETIMEDOUT},
    {"AnInterruptedWriteIsNotTakenUp", {WriteStep::interrupted()}, false, 0, ETIMEDOUT},
    {"AFullPipeIsNotWaitedFor", {WriteStep::full()}, false, 0, ETIMEDOUT},
    {"AFailureSaysWhy", {WriteStep::failure(EPIPE)}, false, 0, EPIPE},
};

class WriteAllWithNoTime : public ::testing::TestWithParam<NoTimeCase> {};

TEST_P(WriteAllWithNoTime, MakesOneWrite) {
    const NoTimeCase& c = GetParam();
    Pipe pipe;
    ASSERT_TRUE(pipe.write_end);
    bool done = false;
    int error = 0;
    std::size_t writes = 0;
    {
        const ScriptedWrites script(c.script, pipe.write_end.get());
        done = write_all(pipe.write_end.get(), payload, std::chrono::milliseconds(0));
        error = errno;
        writes = script.writes();
    }
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(writes, 1U);
    EXPECT_EQ(pipe.drained(), payload.substr(0, c.arrived));
    if (!done) {
        EXPECT_EQ(error, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Script, WriteAllWithNoTime, ::testing::ValuesIn(no_time_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

// Fills a non-blocking pipe until it takes no more; how many bytes it holds.
std::size_t fill(const Pipe& pipe) {
    const std::string block(4096, 'f');
    std::size_t held = 0;
    for (;;) {
        const ssize_t put = ::write(pipe.write_end.get(), block.data(), block.size());
        if (put <= 0) {
            return held;
        }
        held += static_cast<std::size_t>(put);
    }
}

struct PatienceCase {
    const char* name;
    bool full;    // the pipe is full before the write
    bool drained; // a reader empties it 20 ms later
    std::chrono::milliseconds patience;
    bool done;
};

void PrintTo(const PatienceCase& c, std::ostream* os) {
    *os << c.name;
}

// A real pipe: the patient form tries once even with no time, waits for room
// while its time lasts, and gives up with ETIMEDOUT no sooner than that.
const std::vector<PatienceCase> patience_cases = {
    {"NoPatienceStillWritesOnce", false, false, std::chrono::milliseconds(0), true},
    {"FullWithNoPatienceGivesUp", true, false, std::chrono::milliseconds(0), false},
    {"FullGivesUpAtTheEndOfItsTime", true, false, std::chrono::milliseconds(40), false},
    {"RoomMadeInTimeLetsItFinish", true, true, std::chrono::milliseconds(10000), true},
};

class WriteAllPatience : public ::testing::TestWithParam<PatienceCase> {};

TEST_P(WriteAllPatience, OnAPipe) {
    const PatienceCase& c = GetParam();
    Pipe pipe;
    ASSERT_TRUE(pipe.write_end);
    const std::size_t held = c.full ? fill(pipe) : 0;
    std::string arrived;
    std::thread reader;
    if (c.drained) {
        reader = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            while (arrived.size() < held + payload.size()) {
                pollfd ready{pipe.read_end.get(), POLLIN, 0};
                ::poll(&ready, 1, 1000);
                arrived += pipe.drained();
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    const bool done = write_all(pipe.write_end.get(), payload, c.patience);
    const int error = errno;
    const auto waited = std::chrono::steady_clock::now() - start;
    if (reader.joinable()) {
        reader.join();
    } else {
        for (std::string more = pipe.drained(); !more.empty(); more = pipe.drained()) {
            arrived += more;
        }
    }
    EXPECT_EQ(done, c.done);
    if (done) {
        EXPECT_TRUE(arrived.ends_with(payload)) << arrived.size();
    } else {
        EXPECT_EQ(error, ETIMEDOUT);
        EXPECT_GE(waited, c.patience);
        EXPECT_EQ(arrived.find('0'), std::string::npos); // nothing of the payload went
    }
}

INSTANTIATE_TEST_SUITE_P(Pipe, WriteAllPatience, ::testing::ValuesIn(patience_cases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

} // namespace
} // namespace tp
