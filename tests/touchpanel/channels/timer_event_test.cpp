// The periodic timer event on explicit tick readings: the period in ticks,
// when the handler first runs, what switching on and off does to the count,
// collapsing of periods, and that the handler never nests.

#include "touchpanel/channels/fault.hpp"
#include "touchpanel/channels/timer_event.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <vector>

namespace tp {
namespace {

using Ticks = TimerEvent::Ticks;
using State = TimerEvent::State;

// At 18.2 ticks a second, 15 seconds are exactly 273 ticks, so the tests need no allowance for
// rounding.
constexpr Ticks period = 273; // 15 seconds

// A timer with a 15-second period whose handler records when it ran; the
// test may give the handler more to do.
struct Timer {
    // The handler set below captures this object's address, so a Timer must stay where it was made
    // and not be copied.
    TimerEvent event;
    // The last reading given to on_at or poll_at. The handler records this value, so a test can
    // move it to imitate time passing.
    Ticks clock = 0;
    std::vector<Ticks> runs;
    std::function<void()> inside;

    Timer() {
        // Only the period and handler are set here; the event stays off until on_at.
        event.set(
            15,
            [this] {
                // Recorded before the test's own work, so a run counts even while inside() is
                // still going.
                runs.push_back(clock);
                if (inside) {
                    inside();
                }
            },
            clock);
    }
    void on_at(Ticks t) {
        clock = t;
        event.on(t);
    }
    void poll_at(Ticks t, Serving serving = Serving::allowed) {
        clock = t;
        event.poll(t, serving);
    }
};

struct PeriodCase {
    std::int32_t seconds;
    Ticks ticks;
    friend void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.seconds << " s"; }
};

class PeriodTicks : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodTicks, EighteenPerSecondPlusAFifth) {
    EXPECT_EQ(TimerEvent::period_ticks(GetParam().seconds), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(Periods, PeriodTicks,
                         ::testing::Values(PeriodCase{1, 18}, PeriodCase{2, 36}, PeriodCase{3, 55},
                                           PeriodCase{15, 273}, PeriodCase{60, 1092},
                                           PeriodCase{86400, 1572480}),
                         tp::test::CaseName());

struct BoundCase {
    std::int32_t seconds;
    bool accepted;
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.seconds << " s"; }
};

class SetBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(SetBounds, PeriodMustBe1To86400Seconds) {
    TimerEvent event;
    const auto set = [&] {
        event.set(
            GetParam().seconds, [] {}, 0);
    };
    if (GetParam().accepted) {
        EXPECT_NO_THROW(set());
    } else {
        // Caught by hand because the fault's code matters as well as the throw; reaching the line
        // after set() means nothing was thrown.
        try {
            set();
            ADD_FAILURE() << "no fault";
        } catch (const Fault& fault) {
            EXPECT_EQ(fault.code(), fault_code::illegal_function_call);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bounds, SetBounds,
                         ::testing::Values(BoundCase{0, false}, BoundCase{-1, false},
                                           BoundCase{86401, false}, BoundCase{1, true},
                                           BoundCase{86400, true}),
                         tp::test::CaseName());

// Setting a new period and handler must neither switch on an event that is off nor switch off one
// that is on.
TEST(TimerEvent, SetLeavesTheStateAsItWas) {
    Timer timer;
    EXPECT_EQ(timer.event.state(), State::off);
    timer.on_at(0);
    timer.event.set(
        15, [] {}, 10);
    EXPECT_EQ(timer.event.state(), State::on);
}

TEST(TimerEvent, OffTimerNeverRuns) {
    Timer timer;
    timer.poll_at(10 * period);
    EXPECT_TRUE(timer.runs.empty());
}

TEST(TimerEvent, FirstRunAtTheFirstPollAfter273TicksNotBefore) {
    Timer timer;
    timer.on_at(1000);
    // Switched on at 1000, the event is due at 1273: the poll at 1272 must find nothing.
    timer.poll_at(1000 + period - 1);
    EXPECT_TRUE(timer.runs.empty());
    timer.poll_at(1000 + period);
    EXPECT_EQ(timer.runs, (std::vector<Ticks>{1000 + period}));
    timer.poll_at(1000 + period);
    EXPECT_EQ(timer.runs.size(), 1U) << "one occurrence is served once";
}

TEST(TimerEvent, PeriodsFollowEachOtherWithoutDrift) {
    Timer timer;
    timer.on_at(0);
    // Polling at every tick up to 819 shows each run on its exact multiple: 273, 546 and 819.
    for (Ticks t = 1; t <= 3 * period; ++t) {
        timer.poll_at(t);
    }
    EXPECT_EQ(timer.runs, (std::vector<Ticks>{period, 2 * period, 3 * period}));
}

TEST(TimerEvent, SwitchingOnWhileOnDoesNotRestartTheCount) {
    Timer timer;
    timer.on_at(0);
    timer.poll_at(200);
    // If this restarted the count, the next run would come at 473 instead of 273.
    timer.on_at(200);
    timer.poll_at(period);
    EXPECT_EQ(timer.runs, (std::vector<Ticks>{period}));
}

TEST(TimerEvent, SwitchingOnFromOffStartsAFreshCount) {
    Timer timer;
    timer.on_at(0);
    timer.poll_at(200);
    timer.event.off();
    // Off forgets the 200 ticks already counted, so the first run moves to 250 + 273 = 523.
    timer.on_at(250);
    timer.poll_at(period);
    EXPECT_TRUE(timer.runs.empty());
    timer.poll_at(250 + period);
    EXPECT_EQ(timer.runs, (std::vector<Ticks>{250 + period}));
}

TEST(TimerEvent, OffDropsAnOccurrenceThatIsDue) {
    Timer timer;
    timer.on_at(0);
    // advance records the occurrence without serving it, which lets the test look at it before a
    // poll would use it up.
    timer.event.advance(period + 5);
    EXPECT_TRUE(timer.event.due());
    timer.event.off();
    EXPECT_FALSE(timer.event.due());
    timer.poll_at(period + 5);
    // Switching on again at 278 starts a new period, so the poll at 279 would run the handler only
    // if the dropped occurrence had survived.
    timer.on_at(period + 5);
    timer.poll_at(period + 6);
    EXPECT_TRUE(timer.runs.empty());
}

// The end of the handler must not undo an off() made inside it: the state stays off, and the
// occurrence recorded at 546 is gone.
TEST(TimerEvent, OffInsideTheHandlerDropsTheOccurrenceRecordedThere) {
    Timer timer;
    timer.on_at(0);
    timer.inside = [&] {
        timer.poll_at(2 * period); // recorded as pending while held
        EXPECT_TRUE(timer.event.pending());
        timer.event.off();
    };
    timer.poll_at(period);
    timer.inside = nullptr;
    EXPECT_EQ(timer.event.state(), State::off);
    timer.poll_at(2 * period);
    EXPECT_EQ(timer.runs.size(), 1U);
}

TEST(TimerEvent, SeveralPeriodsBetweenTwoPollsGiveOneRun) {
    Timer timer;
    timer.on_at(0);
    // Two periods have passed at 556, yet one run follows. The next is due at 819, a multiple of
    // the period, not at 556 + 273 = 829.
    timer.poll_at(2 * period + 10);
    EXPECT_EQ(timer.runs.size(), 1U);
    timer.poll_at(3 * period - 1);
    EXPECT_EQ(timer.runs.size(), 1U) << "the count keeps its phase after a long wait";
    timer.poll_at(3 * period);
    EXPECT_EQ(timer.runs.size(), 2U);
}

TEST(TimerEvent, HandlerNeverNestsAndALaterOccurrenceWaitsForTheNextPoll) {
    Timer timer;
    timer.on_at(0);
    timer.inside = [&] {
        EXPECT_EQ(timer.event.state(), State::held);
        // This poll at 546 only records the second occurrence, because the state is held; the poll
        // after the handler returns serves it.
        timer.poll_at(timer.clock + period); // a step boundary inside the handler
        EXPECT_EQ(timer.runs.size(), 1U) << "ran nested";
    };
    timer.poll_at(period);
    timer.inside = nullptr;
    EXPECT_EQ(timer.event.state(), State::on);
    EXPECT_EQ(timer.runs.size(), 1U);
    timer.poll_at(timer.clock);
    EXPECT_EQ(timer.runs, (std::vector<Ticks>{period, 2 * period}));
}

TEST(TimerEvent, OccurrenceDueWhileTheHandlerRanIsServedAtTheNextPoll) {
    Timer timer;
    timer.on_at(0);
    // The clock reaches 566 with no poll, so the occurrence of 546 is first noticed at the next
    // one, and the run is recorded at 566.
    timer.inside = [&] { timer.clock += period + 20; }; // a long handler, no boundary in it
    timer.poll_at(period);
    timer.inside = nullptr;
    timer.poll_at(timer.clock);
    EXPECT_EQ(timer.runs, (std::vector<Ticks>{period, 2 * period + 20}));
}

// Neither a repeated on() nor an off() followed by on() may lift the hold while the handler runs;
// otherwise the polls at 546 or 819 would enter it again.
TEST(TimerEvent, SwitchingOnInsideTheHandlerDoesNotLetItNest) {
    Timer timer;
    timer.on_at(0);
    timer.inside = [&] {
        timer.on_at(timer.clock);
        timer.poll_at(timer.clock + period);
        timer.event.off();
        timer.on_at(timer.clock);
        timer.poll_at(timer.clock + period);
    };
    timer.poll_at(period);
    timer.inside = nullptr;
    EXPECT_EQ(timer.runs.size(), 1U);
    EXPECT_EQ(timer.event.state(), State::on);
}

TEST(TimerEvent, NoServingWhileNotAllowedTheOccurrenceWaits) {
    Timer timer;
    timer.on_at(0);
    timer.poll_at(period, Serving::held_back);
    // A second period ends while serving is held back. Both fall into the one pending occurrence,
    // so the allowed poll at 548 gives a single run.
    timer.poll_at(2 * period + 1, Serving::held_back);
    EXPECT_TRUE(timer.runs.empty());
    EXPECT_TRUE(timer.event.pending());
    timer.poll_at(2 * period + 2);
    EXPECT_EQ(timer.runs.size(), 1U);
}

TEST(TimerEvent, PausedTicksAreLeftOut) {
    Timer timer;
    timer.on_at(0);
    timer.event.pause(100);
    timer.event.resume(10100);
    // 100 ticks had counted before the pause, leaving 173 after the resume: due at 10273, so
    // nothing may run at 10272.
    timer.poll_at(10100 + period - 100 - 1);
    EXPECT_TRUE(timer.runs.empty());
    timer.poll_at(10100 + period - 100);
    EXPECT_EQ(timer.runs.size(), 1U);
}

TEST(TimerEvent, DueBeforeThePauseIsServedAfterIt) {
    Timer timer;
    timer.on_at(0);
    // The period ended at 273, one tick before this pause, so the occurrence is kept and runs at
    // the first poll after the resume.
    timer.event.pause(period + 1);
    timer.event.resume(5000);
    timer.poll_at(5000);
    EXPECT_EQ(timer.runs.size(), 1U);
}

} // namespace
} // namespace tp
