/*
 * Drives a ReportScheduler on a virtual clock: `now` moves only when a test adds to it, so
 * intervals are checked to the millisecond without sleeping. Tests put panel states in with
 * set_state, ask for a report through the fixture's take, and compare its text or its absence. A
 * new scheduler already has a "0" due, so most tests begin with a bare take() to use it up and
 * start the repeat interval.
 */
#include "pointd/report_scheduler.hpp"

#include <gtest/gtest.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;

const PanelState touched_a = Cell{10, 5};
const PanelState touched_b = Cell{40, 21};
const PanelState released{};

class ReportSchedulerTest : public testing::Test {
  protected:
    std::optional<std::string> take(Reader reader = Reader::caught_up) {
        return scheduler.take_report(now, reader);
    }

    ReportScheduler scheduler;
    TimePoint now{};
};

TEST_F(ReportSchedulerTest, StartsWithAReleaseAtOnce) {
    EXPECT_TRUE(scheduler.report_due(now));
    EXPECT_EQ(take(), "0");
    EXPECT_FALSE(take());
}

TEST_F(ReportSchedulerTest, RepeatsTheReleaseEveryQuarterSecondAndNoSooner) {
    take();
    EXPECT_EQ(scheduler.next_deadline(now), now + 250ms);
    now += 249ms;
    EXPECT_FALSE(take());
    now += 1ms;
    EXPECT_EQ(take(), "0");
    EXPECT_EQ(scheduler.next_deadline(now), now + 250ms);
}

TEST_F(ReportSchedulerTest, AChangeIsDueAtOnceAndAHeldTouchNeverAgain) {
    take();
    now += 30ms;
    scheduler.set_state(touched_a);
    EXPECT_EQ(scheduler.next_deadline(now), now);
    EXPECT_EQ(take(), "T 010 005");
    scheduler.set_state(touched_a);
    // No deadline at all: setting the same cell again is no change, and a held touch has no
    // repeat.
    EXPECT_FALSE(scheduler.next_deadline(now));
    now += 1h;
    EXPECT_FALSE(take());
    scheduler.set_state(released);
    EXPECT_EQ(take(), "0");
}

TEST_F(ReportSchedulerTest, WritesNothingWhileTheReaderIsBehind) {
    take();
    scheduler.set_state(touched_a);
    EXPECT_FALSE(take(Reader::behind));
    EXPECT_TRUE(scheduler.next_deadline(now).has_value());
    now += 10ms;
    EXPECT_TRUE(scheduler.report_due(now));
    EXPECT_EQ(take(Reader::caught_up), "T 010 005");
}

TEST_F(ReportSchedulerTest, ReaderThatCatchesUpGetsThePresentStateNotTheBacklog) {
    take();
    scheduler.set_state(touched_a);
    EXPECT_FALSE(take(Reader::behind));
    now += 10ms;
    scheduler.set_state(touched_b);
    EXPECT_FALSE(take(Reader::behind));
    now += 10ms;
    // touched_a was refused and then replaced; only the present state is kept, so touched_b alone
    // comes out.
    EXPECT_EQ(take(Reader::caught_up), "T 040 021");
    EXPECT_FALSE(take(Reader::caught_up));
}

TEST_F(ReportSchedulerTest, TapMadeWhileTheReaderWasBehindIsNotDelivered) {
    take();
    now += 100ms;
    scheduler.set_state(touched_a);
    EXPECT_FALSE(take(Reader::behind));
    now += 50ms;
    scheduler.set_state(released);
    // This makes 650 ms since the first "0", more than two intervals, yet one "0" comes out:
    // missed repeats do not pile up.
    now += 500ms;
    // The reader took the old "0"; it is simply due for the next one.
    EXPECT_EQ(take(Reader::caught_up), "0");
    EXPECT_FALSE(take(Reader::caught_up));
}

TEST_F(ReportSchedulerTest, RetriesAChangeSoonButABlockedRepeatOnlyAtTheNextInterval) {
    take();
    now += 250ms;
    EXPECT_FALSE(take(Reader::behind));
    // A blocked repeat moves on a whole interval, from 250 ms to 500 ms; the change at 350 ms is
    // due at once and, when blocked, is retried at 360 ms.
    EXPECT_EQ(scheduler.next_deadline(now), now + 250ms);
    now += 100ms;
    scheduler.set_state(touched_a);
    EXPECT_TRUE(scheduler.report_due(now));
    EXPECT_FALSE(take(Reader::behind));
    EXPECT_EQ(scheduler.next_deadline(now), now + 10ms);
}

TEST_F(ReportSchedulerTest, AReportNotWrittenIsDueAgain) {
    take();
    scheduler.set_state(touched_a);
    EXPECT_EQ(take(), "T 010 005");
    // Makes the taken report pending again after the 10 ms retry delay, so it is not due at the
    // same instant.
    scheduler.report_not_written(now);
    EXPECT_FALSE(scheduler.report_due(now));
    now += 10ms;
    EXPECT_EQ(take(), "T 010 005");
}

TEST_F(ReportSchedulerTest, CustomTimingIsHonoured) {
    ReportScheduler fast(ReportTiming{100ms, 5ms});
    EXPECT_EQ(fast.take_report(now, Reader::caught_up), "0");
    EXPECT_EQ(fast.next_deadline(now), now + 100ms);
}

} // namespace
} // namespace pointd
