/*
 * Checks that ScriptSource plays a text of device declarations and timed events as an input device
 * would. Most tests write the text to a file, open it and pull events with read_events at made-up
 * times, so waits need no sleeping. Opening takes in the declarations and refuses an unusable
 * device at once, while a fault in a later line is thrown only by the read_events call that
 * reaches it. One test puts a FIFO in the file's place to see events read while the writer is
 * still alive.
 */
#include "pointd/errors.hpp"
#include "pointd/script_source.hpp"
#include "tests/pointd/test_support.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;

constexpr const char* header = "name Script panel\n"
                               "abs ABS_X 0 799\n"
                               "abs ABS_Y 0 499\n"
                               "key BTN_TOUCH\n";

class ScriptSourceTest : public testing::Test {
  protected:
    std::unique_ptr<ScriptSource> open_text(const std::string& text) {
        test::write_file(path, text);
        return ScriptSource::open(path);
    }

    test::TempDir dir;
    std::string path = dir / "events";
    // read_events appends here and does not clear it, so sizes grow over the calls of one test.
    std::vector<InputEvent> events;
};

TEST_F(ScriptSourceTest, DeclaresTheDeviceAndDeliversItsEventsThenGoes) {
    // The last line has neither a value nor a newline: the value reads as 0 and the line still
    // counts.
    auto source = open_text(std::string(header) + "EV_KEY BTN_TOUCH 1\nEV_SYN SYN_REPORT");
    EXPECT_EQ(source->capabilities().name, "Script panel");
    EXPECT_EQ(source->description(), "event script " + path + " (\"Script panel\")");
    EXPECT_EQ(source->wake_time(), TimePoint{}); // the first event waits to be taken
    // The last events arrive in the same call that returns gone, so a caller must use them before
    // dropping the source.
    EXPECT_EQ(source->read_events(TimePoint{}, events), SourceStatus::gone);
    EXPECT_EQ(events, (std::vector<InputEvent>{{EV_KEY, BTN_TOUCH, 1}, {EV_SYN, SYN_REPORT, 0}}));
}

TEST_F(ScriptSourceTest, WaitHoldsBackTheRestUntilItsTime) {
    auto source =
        open_text(std::string(header) + "EV_KEY BTN_TOUCH 1\nwait 300\nEV_KEY BTN_TOUCH 0\n");
    const TimePoint start{};
    EXPECT_EQ(source->read_events(start, events), SourceStatus::open);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(source->wake_time(), start + 300ms);
    // During a wait there is no descriptor to poll; the wake time is all a caller has to go by.
    EXPECT_EQ(source->poll_fd(), -1);
    EXPECT_EQ(source->read_events(start + 299ms, events), SourceStatus::open);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(source->read_events(start + 300ms, events), SourceStatus::gone);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (InputEvent{EV_KEY, BTN_TOUCH, 0}));
}

TEST_F(ScriptSourceTest, ReadsAPipeAsItArrives) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // The opener blocks until the declarations are in, so write them first
    // from a writer opened without blocking once the reader is there.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends by _exit or by the kill, so it never returns into gtest to run the teardown
    // and remaining tests a second time.
    if (child == 0) {
        tp::UniqueFd writer(::open(path.c_str(), O_WRONLY));
        const std::string text = std::string(header) + "EV_KEY BTN_TOUCH 1\n";
        if (::write(writer.get(), text.data(), text.size()) < 0) {
            ::_exit(1);
        }
        ::pause(); // keeps the FIFO open until killed
        ::_exit(0);
    }
    auto source = ScriptSource::open(path);
    EXPECT_EQ(source->read_events(TimePoint{}, events), SourceStatus::open);
    EXPECT_EQ(events, (std::vector<InputEvent>{{EV_KEY, BTN_TOUCH, 1}}));
    EXPECT_GE(source->poll_fd(), 0);
    // Nothing more has come: read_events returns at once.
    EXPECT_EQ(source->read_events(TimePoint{}, events), SourceStatus::open);
    ::kill(child, SIGKILL);
    // Reaping the child makes sure its writing end is closed, so the next read meets end of file
    // and not merely an empty FIFO.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(source->read_events(TimePoint{}, events), SourceStatus::gone);
}

TEST_F(ScriptSourceTest, AScriptWithoutATouchscreenIsRefused) {
    EXPECT_THROW(open_text("abs ABS_X 0 10\nkey BTN_TOUCH\nEV_SYN SYN_REPORT\n"), PointdError);
}

TEST_F(ScriptSourceTest, ErrorsNameTheLine) {
    auto source = open_text(std::string(header) + "EV_KEY BTN_TOUCH 1\nEV_ABS ABS_NOPE 3\n");
    try {
        source->read_events(TimePoint{}, events);
        FAIL() << "accepted";
    } catch (const PointdError& error) {
        EXPECT_NE(std::string(error.what()).find(path + ":6: unknown event code"),
                  std::string::npos)
            << error.what();
    }
}

// The name's literal is split after \x9b because a hex escape takes in every hex digit that
// follows: joined up, it would read as the single escape \x9b2.
TEST_F(ScriptSourceTest, QuotesTheScriptWithItsControlBytesEscaped) {
    // A lone 0x9b is CSI to a terminal that takes 8-bit controls.
    auto named = open_text("name Evil\x1b[31m \x9b"
                           "2J panel\nabs ABS_X 0 799\nabs ABS_Y 0 499\n"
                           "key BTN_TOUCH\nwait 0\n");
    EXPECT_EQ(named->description(), "event script " + path + " (\"Evil\\x1b[31m \\x9b2J panel\")");
    const std::pair<const char*, const char*> lines[] = {
        {"EV_ABS ABS_\x1b[2J 3\n", "unknown event code 'ABS_\\x1b[2J'"},
        {"EV_\x07 X 1\n", "unknown statement or event type 'EV_\\x07'"},
        {"EV_ABS ABS_X 1\x7f\n", "'1\\x7f' is not a whole number"},
    };
    // Each line gets a fresh script, since the first fault ends the reading. Only part of the
    // message is matched, so path and line number are left open.
    for (const auto& [line, message] : lines) {
        try {
            open_text(std::string(header) + line)->read_events(TimePoint{}, events);
            FAIL() << message << ": accepted";
        } catch (const PointdError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

TEST_F(ScriptSourceTest, DeclarationsAfterTheFirstEventAreRefused) {
    auto source = open_text(std::string(header) + "EV_KEY BTN_TOUCH 1\nabs ABS_Z 0 1\n");
    EXPECT_THROW(source->read_events(TimePoint{}, events), PointdError);
}

// The length limit holds for comment lines too: "# " and 5000 characters make 5002, with no
// newline at the end.
TEST_F(ScriptSourceTest, OverlongLinesAreRefused) {
    auto source = open_text(std::string(header) + "EV_SYN SYN_REPORT\n# " + std::string(5000, 'x'));
    EXPECT_THROW(source->read_events(TimePoint{}, events), PointdError);
}

TEST_F(ScriptSourceTest, AMissingScriptIsAClearError) {
    EXPECT_THROW(ScriptSource::open(dir / "nothing"), PointdError);
}

} // namespace
} // namespace pointd
