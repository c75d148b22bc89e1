// poll_events and the timer event on the layer's clock, the beeper, and the
// console operations as the devices see them.

#include "tests/touchpanel/channels/channel_layer_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tp::testing {
namespace {

using Ticks = MemoryDevices::Ticks;

// --- poll_events: the break key and a terminate request -------------------------

TEST_F(ChannelLayerTest, PollEventsWithNothingToDoReturns) {
    EXPECT_NO_THROW(layer.poll_events());
}

TEST_F(ChannelLayerTest, PollEventsThrowsBreakKeyOncePerPress) {
    devices.press_break();
    EXPECT_THROW(layer.poll_events(), BreakKey);
    // The throw uses up the key press, so a second poll has nothing to report.
    EXPECT_NO_THROW(layer.poll_events());
}

TEST_F(ChannelLayerTest, PollEventsThrowsTerminateRequest) {
    devices.request_terminate();
    EXPECT_THROW(layer.poll_events(), TerminateRequest);
}

TEST_F(ChannelLayerTest, BreakKeyComesBeforeTheTimerHandler) {
    int runs = 0;
    layer.set_timer_event(15, [&] { ++runs; });
    layer.timer_on();
    // At tick 273 the timer is due as well, so both events wait for the same poll; the break key's
    // exception leaves it before the handler gets its turn.
    devices.advance_to(273);
    devices.press_break();
    EXPECT_THROW(layer.poll_events(), BreakKey);
    EXPECT_EQ(runs, 0);
}

// --- The timer event ---------------------------------------------------------------

class TimerOnLayer : public ChannelLayerTest {
  protected:
    void SetUp() override {
        // The handler notes the tick before it calls `inside`, so `runs` holds start times even
        // when `inside` moves the clock. The timer is only set up here; each test turns it on when
        // its count should begin.
        layer.set_timer_event(15, [this] {
            runs.push_back(devices.now());
            // Calling an empty std::function would throw, and most tests leave it empty.
            if (inside) {
                inside();
            }
        });
    }
    void poll_at(Ticks t) {
        devices.advance_to(t);
        layer.poll_events();
    }

    std::vector<Ticks> runs;
    std::function<void()> inside;
};

TEST_F(TimerOnLayer, SetTimerEventBounds) {
    for (const std::int32_t bad : {0, 86401, -15}) {
        EXPECT_EQ(fault_code_of([&] { layer.set_timer_event(bad, [] {}); }),
                  fault_code::illegal_function_call)
            << bad;
    }
    for (const std::int32_t good : {1, 86400}) {
        // fault_code_of gives 0 when no fault is raised. The accepted range is 1 to 86400 seconds,
        // the length of a day.
        EXPECT_EQ(fault_code_of([&] { layer.set_timer_event(good, [] {}); }), 0) << good;
    }
}

TEST_F(TimerOnLayer, OffAfterSettingUp) {
    poll_at(10000);
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(layer.timer().state(), TimerEvent::State::off);
}

TEST_F(TimerOnLayer, FirstRunAtTheFirstPollAfter273Ticks) {
    // Turning the timer on at tick 50 shows that the period counts from timer_on, not from the
    // set-up at tick 0: due at 323, not yet at 322.
    devices.advance_to(50);
    layer.timer_on();
    poll_at(50 + 272);
    EXPECT_TRUE(runs.empty());
    poll_at(50 + 273);
    EXPECT_EQ(runs, (std::vector<Ticks>{50 + 273}));
}

TEST_F(TimerOnLayer, TimerOnAgainDoesNotRestart) {
    layer.timer_on();
    devices.advance_to(200);
    // Were the count restarted here, the timer would be due at 473 and the poll at 273 would find
    // nothing.
    layer.timer_on();
    poll_at(273);
    EXPECT_EQ(runs.size(), 1U);
}

TEST_F(TimerOnLayer, TimerOffDropsADueOccurrence) {
    layer.timer_on();
    // The occurrence due at 273 is pending at tick 300. timer_off discards it, and the next
    // timer_on starts a full period, due at 573.
    devices.advance_to(300);
    layer.timer_off();
    layer.poll_events();
    layer.timer_on();
    layer.poll_events();
    EXPECT_TRUE(runs.empty());
    poll_at(300 + 273);
    EXPECT_EQ(runs.size(), 1U);
}

TEST_F(TimerOnLayer, TwoPeriodsDuringOneLongDeviceReadGiveOneRun) {
    open_device();
    layer.timer_on();
    // The read waits until tick 600, passing the due ticks 273 and 546. They merge into one run,
    // served by the first poll after the read.
    devices.touch("0", 600);
    layer.poll_events();
    EXPECT_EQ(layer.read_line(device_channel), "0");
    EXPECT_TRUE(runs.empty()) << "a waiting read never runs the handler";
    layer.poll_events();
    layer.poll_events();
    EXPECT_EQ(runs, (std::vector<Ticks>{600}));
    // Due ticks stay multiples of 273 from timer_on: the third is 819. Counted from the late run
    // at 600, the next would be 873 and this poll would find nothing.
    poll_at(3 * 273);
    EXPECT_EQ(runs.size(), 2U);
}

TEST_F(TimerOnLayer, TwoPeriodsDuringOneLongSerialReadGiveOneRun) {
    open_ports();
    layer.timer_on();
    devices.arrive(host_port, "SCR1\r", 700);
    EXPECT_EQ(layer.read_line(host_channel), "SCR1");
    layer.poll_events();
    layer.poll_events();
    EXPECT_EQ(runs, (std::vector<Ticks>{700}));
}

TEST_F(TimerOnLayer, HandlerNeverNestsAndAnOccurrenceDueMeanwhileIsServedNext) {
    layer.timer_on();
    inside = [&] {
        // The handler started at 273 and moves the clock to 573, past the due tick 546. The poll
        // inside it must not start a second run; that occurrence waits for the next poll outside.
        devices.advance_to(devices.now() + 300);
        layer.poll_events(); // a step boundary inside the handler
    };
    poll_at(273);
    // Cleared so that the second run only records its tick and does not move the clock again.
    inside = nullptr;
    EXPECT_EQ(runs, (std::vector<Ticks>{273}));
    layer.poll_events();
    EXPECT_EQ(runs, (std::vector<Ticks>{273, 573}));
}

TEST_F(TimerOnLayer, NoServingInsideTheErrorReport) {
    layer.timer_on();
    layer.enter_error_report();
    // The due ticks 273 and 546 both pass inside the report. They are held back rather than
    // dropped, and give a single run once the report is left.
    poll_at(273);
    poll_at(600);
    EXPECT_TRUE(runs.empty());
    layer.leave_error_report();
    layer.poll_events();
    EXPECT_EQ(runs.size(), 1U);
}

TEST_F(TimerOnLayer, ReminderBeepRingsEvery15Seconds) {
    open_device();
    layer.set_timer_event(15, [this] { layer.beep(); });
    layer.timer_on();
    // Each read waits for the next touch, so the clock moves in steps of 100 and polls happen only
    // at those ticks. The due ticks 273, 546 and 819 are thus served at 300, 600 and 900.
    for (Ticks t = 100; t <= 900; t += 100) {
        devices.touch("0", t);
    }
    for (int i = 0; i < 9; ++i) {
        layer.poll_events();
        layer.read_line(device_channel);
    }
    // The loop's ninth poll is at tick 800, before its read reaches 900, so the last bell needs
    // this extra poll.
    layer.poll_events();
    EXPECT_EQ(devices.bell_times(), (std::vector<Ticks>{300, 600, 900}));
}

// --- Beeper and console through the devices -----------------------------------------

TEST_F(ChannelLayerTest, BeepRingsOnceAndLeavesTheCursorEvenAtAPendingWrap) {
    // Eighty characters fill row 1 and leave the cursor at column 81, the wrap still pending; a
    // bell that went through as ordinary output could trigger it.
    layer.print_text(std::string(80, 'x'), LineEnd::none);
    layer.beep();
    EXPECT_EQ(devices.bell_times().size(), 1U);
    EXPECT_EQ(layer.console().cursor(), (CursorPosition{1, 81}));
}

TEST_F(ChannelLayerTest, BellByteInTextRings) {
    layer.print_text("a\ab\a", LineEnd::end);
    EXPECT_EQ(devices.bell_times().size(), 2U);
    // The bell bytes take no cell, so "a" and "b" stand side by side.
    EXPECT_EQ(layer.console().row_text(1).substr(0, 3), "ab ");
}

TEST_F(ChannelLayerTest, EveryConsoleOperationReachesTheScreen) {
    // Counted as a difference, so updates made before the test do not matter; each of the five
    // calls below must add exactly one.
    const int before = devices.console_updates();
    layer.clear_screen();
    layer.move_cursor(25, 80);
    layer.print_text("x", LineEnd::none);
    layer.print_number(-5, LineEnd::end);
    layer.beep();
    EXPECT_EQ(devices.console_updates() - before, 5);
}

TEST_F(ChannelLayerTest, MoveCursorOutOfBoundsIsFault5AndTheCursorStays) {
    layer.move_cursor(12, 34);
    // Each pair lies one step outside one edge: row 0, row 26, column 0 and column 81, with the
    // other coordinate valid.
    for (const auto& [row, column] : {std::pair{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
        EXPECT_EQ(
            fault_code_of([&, row = row, column = column] { layer.move_cursor(row, column); }),
            fault_code::illegal_function_call);
        EXPECT_EQ(layer.console().cursor(), (CursorPosition{12, 34}));
    }
    layer.move_cursor(25, 80);
    EXPECT_EQ(layer.console().cursor(), (CursorPosition{25, 80}));
}

} // namespace
} // namespace tp::testing
