// The report loop on a real FIFO with a stand-in source that decides, step by
// step, when the terminal's side reads the FIFO and which events arrive, so
// that "the reader is waiting" and "the reader is behind" are exact.

#include "pointd/errors.hpp"
#include "pointd/report_loop.hpp"
#include "tests/pointd/test_support.hpp"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;

// The terminal's end of POINT: takes whatever is there, never waits.
class PointReader {
  public:
    explicit PointReader(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}

    void drain() {
        char chunk[256];
        ssize_t n = 0;
        while ((n = ::read(m_fd.get(), chunk, sizeof chunk)) > 0) {
            m_bytes.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Every line read so far, each of which must have ended with CR LF.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = m_bytes.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            result.push_back(m_bytes.substr(start, end - start));
        }
        EXPECT_EQ(start, m_bytes.size()) << "a report without its CR LF";
        return result;
    }

  private:
    tp::UniqueFd m_fd;
    std::string m_bytes;
};

// What the stand-in source does at one call of `read_events`, `after` the
// previous call.
struct Step {
    std::chrono::milliseconds after{0};
    bool reader_reads = false;
    std::vector<InputEvent> events{};
    bool gone = false;
    bool stop = false;
};

std::vector<InputEvent> frame(std::optional<TouchPoint> touch) {
    if (!touch) {
        return {{EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}};
    }
    return {{EV_KEY, BTN_TOUCH, 1},
            {EV_ABS, ABS_X, touch->x},
            {EV_ABS, ABS_Y, touch->y},
            {EV_SYN, SYN_REPORT, 0}};
}

std::vector<InputEvent> operator+(std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A 0..799 by 0..499 single-touch panel: x lands in column x/10 + 1, y in row
// y/20 + 1.
class SteppedSource final : public EventSource {
  public:
    SteppedSource(PointReader& reader, std::vector<Step> steps,
                  std::vector<InputEvent> initial = {})
        : m_reader(reader), m_steps(std::move(steps)), m_initial(std::move(initial)),
          m_next_at(Clock::now() + (m_steps.empty() ? 0ms : m_steps.front().after)) {
        m_caps.name = "stepped panel";
        m_caps.abs_x = AxisRange{0, 799};
        m_caps.abs_y = AxisRange{0, 499};
        m_caps.btn_touch = true;
    }

    const DeviceCapabilities& capabilities() const override { return m_caps; }
    std::string description() const override { return "the stepped panel"; }
    std::vector<InputEvent> initial_state() const override { return m_initial; }
    int poll_fd() const override { return -1; }
    std::optional<TimePoint> wake_time() const override {
        return m_index < m_steps.size() ? std::optional<TimePoint>(m_next_at) : std::nullopt;
    }

    SourceStatus read_events(TimePoint now, std::vector<InputEvent>& out) override {
        if (m_index >= m_steps.size() || now < m_next_at) {
            return SourceStatus::open;
        }
        const Step& step = m_steps[m_index++];
        if (m_index < m_steps.size()) {
            m_next_at = now + m_steps[m_index].after;
        }
        if (step.reader_reads) {
            m_reader.drain();
        }
        out.insert(out.end(), step.events.begin(), step.events.end());
        if (step.stop) {
            ::kill(::getpid(), SIGTERM); // blocked: it waits in the loop's signalfd
        }
        return step.gone ? SourceStatus::gone : SourceStatus::open;
    }

  private:
    PointReader& m_reader;
    std::vector<Step> m_steps;
    std::vector<InputEvent> m_initial;
    std::size_t m_index = 0;
    TimePoint m_next_at;
    DeviceCapabilities m_caps;
};

class ReportLoopTest : public testing::Test {
  protected:
    ReportLoopTest() {
        // "0" is repeated only on demand of the test: a long interval keeps
        // the repeats out of the transcripts.
        settings.timing = ReportTiming{10s, 10ms};
        settings.reopen_interval = 5ms;
    }

    int run(std::unique_ptr<EventSource> source, const SourceOpener& reopen = {}) {
        StopSignals stop;
        const int status = run_report_loop(std::move(source), reopen, settings, fifo, stop, log);
        reader.drain();
        return status;
    }

    test::TempDir dir;
    FifoWriter fifo = FifoWriter::open(dir / "POINT");
    PointReader reader{dir / "POINT"};
    LoopSettings settings;
    std::ostringstream log;
};

using Lines = std::vector<std::string>;

TEST_F(ReportLoopTest, TapWithinOneReadReachesAWaitingReader) {
    // Touch and lift come in one read while the reader has taken everything:
    // the touch is written, and the release once the reader has taken it.
    const auto tap = frame(TouchPoint{395, 430}) + frame(std::nullopt);
    std::vector<Step> steps{{.reader_reads = true, .events = tap},
                            {.after = 50ms, .reader_reads = true},
                            {.after = 50ms, .stop = true}};
    EXPECT_EQ(run(std::make_unique<SteppedSource>(reader, steps)), 0);
    EXPECT_EQ(reader.lines(), (Lines{"0", "T 040 022", "0"}));
    EXPECT_NE(log.str().find("stopping on SIGTERM"), std::string::npos) << log.str();
}

TEST_F(ReportLoopTest, TapWhileTheReaderIsBehindIsNeverQueued) {
    // The first "0" is still unread when the tap comes and goes.
    const auto tap = frame(TouchPoint{395, 430}) + frame(std::nullopt);
    std::vector<Step> steps{{.events = frame(TouchPoint{95, 130})},
                            {.after = 30ms, .events = frame(TouchPoint{395, 430})},
                            {.after = 30ms, .events = tap},
                            {.after = 30ms, .reader_reads = true},
                            {.after = 50ms, .stop = true}};
    EXPECT_EQ(run(std::make_unique<SteppedSource>(reader, steps)), 0);
    EXPECT_EQ(reader.lines(), (Lines{"0"}));
}

TEST_F(ReportLoopTest, HeldTouchWaitsForTheReaderAndIsWrittenOnce) {
    std::vector<Step> steps{{.events = frame(TouchPoint{705, 50})},
                            {.after = 30ms, .events = frame(TouchPoint{706, 51})},
                            {.after = 30ms, .reader_reads = true},
                            {.after = 50ms, .reader_reads = true},
                            {.after = 50ms, .reader_reads = true, .stop = true}};
    EXPECT_EQ(run(std::make_unique<SteppedSource>(reader, steps)), 0);
    EXPECT_EQ(reader.lines(), (Lines{"0", "T 071 003"}));
}

TEST_F(ReportLoopTest, LostDeviceReportsAReleaseAndIsOpenedAgain) {
    int attempts = 0;
    const SourceOpener reopen = [&]() -> std::unique_ptr<EventSource> {
        if (++attempts == 1) {
            throw PointdError("not plugged in yet");
        }
        // Back with a finger already on it.
        std::vector<Step> later{{.after = 50ms, .reader_reads = true},
                                {.after = 50ms, .reader_reads = true, .stop = true}};
        return std::make_unique<SteppedSource>(reader, later, frame(TouchPoint{5, 5}));
    };
    std::vector<Step> first{{.reader_reads = true, .events = frame(TouchPoint{395, 430})},
                            {.after = 50ms, .reader_reads = true, .gone = true}};
    EXPECT_EQ(run(std::make_unique<SteppedSource>(reader, first), reopen), 0);
    EXPECT_EQ(reader.lines(), (Lines{"0", "T 040 022", "0", "T 001 001"}));
    EXPECT_GE(attempts, 2);
    EXPECT_NE(log.str().find("the stepped panel has gone"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("reading the stepped panel again"), std::string::npos) << log.str();
}

} // namespace
} // namespace pointd
