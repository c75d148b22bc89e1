// Event sequences in, touch reports out: the mapping and report logic fed
// with scripts as a touchscreen would deliver them, on a virtual clock.
//
// The single-touch panel spans 0..799 by 0..499, so with its own axis ranges
// a reading x lands in column x/10 + 1 and y in row y/20 + 1. The multitouch
// panel has the same ranges on its slot axes.

#include "pointd/event_script.hpp"
#include "pointd/report_scheduler.hpp"
#include "pointd/touch_mapper.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace pointd {
namespace {

using namespace std::chrono_literals;

constexpr const char* single_touch_panel = R"(
name Test single touch
abs ABS_X 0 799
abs ABS_Y 0 499
key BTN_TOUCH
)";

constexpr const char* multitouch_panel = R"(
name Test multitouch
abs ABS_X 0 799
abs ABS_Y 0 499
key BTN_TOUCH
abs ABS_MT_SLOT 0 3
abs ABS_MT_TRACKING_ID 0 65535
abs ABS_MT_POSITION_X 0 799
abs ABS_MT_POSITION_Y 0 499
)";

// Runs a device declaration and a script of events through a TouchMapper and
// a ReportScheduler whose reader takes every report at once. "wait N"
// advances the clock by N ms in steps, collecting the reports that fall due.
struct Run {
    std::vector<std::string> reports;
};

Run run_script(const char* device, const std::string& script,
               std::optional<Calibration> calibration = std::nullopt) {
    DeviceCapabilities caps;
    std::istringstream declarations(device);
    for (std::string line; std::getline(declarations, line);) {
        declare(caps, parse_script_line(line));
    }
    const auto geometry = touch_geometry(caps);
    EXPECT_TRUE(geometry.has_value());
    TouchMapper mapper(*geometry,
                       calibration.value_or(calibration_from_axes(geometry->x, geometry->y)));
    ReportScheduler scheduler;
    TimePoint now{};
    Run run;
    auto collect = [&] {
        if (auto report = scheduler.take_report(now, Reader::caught_up)) {
            run.reports.push_back(*report);
        }
    };
    collect();
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        const ScriptLine parsed = parse_script_line(line);
        if (const auto* wait = std::get_if<ScriptWait>(&parsed)) {
            for (auto step = 0ms; step < wait->duration; step += 10ms) {
                now += 10ms;
                collect();
            }
        } else if (const auto* event = std::get_if<InputEvent>(&parsed)) {
            if (const auto state = mapper.feed(*event)) {
                scheduler.set_state(*state);
                collect();
            }
        }
    }
    return run;
}

using Reports = std::vector<std::string>;

TEST(TouchMapperScenario, TapGivesTheCellThenARelease) {
    const auto run = run_script(single_touch_panel, R"(
        EV_ABS ABS_X 395
        EV_ABS ABS_Y 430
        EV_KEY BTN_TOUCH 1
        EV_SYN SYN_REPORT
        EV_KEY BTN_TOUCH 0
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 040 022", "0"}));
}

TEST(TouchMapperScenario, DragReportsEachNewCellOnly) {
    const auto run = run_script(single_touch_panel, R"(
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 395
        EV_ABS ABS_Y 430
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 399
        EV_ABS ABS_Y 439
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 405
        EV_SYN SYN_REPORT
        EV_ABS ABS_Y 445
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 395
        EV_ABS ABS_Y 430
        EV_SYN SYN_REPORT
        EV_KEY BTN_TOUCH 0
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 040 022", "T 041 022", "T 041 023", "T 040 022", "0"}));
}

TEST(TouchMapperScenario, HeldFingerIsReportedOnceHoweverLongItStays) {
    const auto run = run_script(single_touch_panel, R"(
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 100
        EV_ABS ABS_Y 100
        EV_SYN SYN_REPORT
        wait 2000
        EV_ABS ABS_X 101
        EV_SYN SYN_REPORT
        EV_ABS ABS_PRESSURE 50
        EV_SYN SYN_REPORT
        EV_SYN SYN_REPORT
        wait 2000
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 011 006"}));
}

TEST(TouchMapperScenario, ReleasedPanelRepeatsZeroFourTimesASecond) {
    const auto run = run_script(single_touch_panel, R"(
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 0
        EV_ABS ABS_Y 0
        EV_SYN SYN_REPORT
        EV_KEY BTN_TOUCH 0
        EV_SYN SYN_REPORT
        wait 1000
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 001 001", "0", "0", "0", "0", "0"}));
}

TEST(TouchMapperScenario, TouchWithinOneFrameGivesNoPositionFromBeforeIt) {
    // The position changes in the same frame as the touch: only the frame's
    // end counts, so no report shows the old position.
    const auto run = run_script(single_touch_panel, R"(
        EV_ABS ABS_X 700
        EV_ABS ABS_Y 100
        EV_SYN SYN_REPORT
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 50
        EV_ABS ABS_Y 60
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 006 004"}));
}

TEST(TouchMapperScenario, MultitouchFollowsTheFirstContactUntilTheLastLifts) {
    const auto run = run_script(multitouch_panel, R"(
        EV_ABS ABS_MT_SLOT 0
        EV_ABS ABS_MT_TRACKING_ID 10
        EV_ABS ABS_MT_POSITION_X 95
        EV_ABS ABS_MT_POSITION_Y 130
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_SLOT 1
        EV_ABS ABS_MT_TRACKING_ID 11
        EV_ABS ABS_MT_POSITION_X 600
        EV_ABS ABS_MT_POSITION_Y 400
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_POSITION_X 650
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_SLOT 0
        EV_ABS ABS_MT_POSITION_X 125
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_TRACKING_ID -1
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_SLOT 1
        EV_ABS ABS_MT_TRACKING_ID -1
        EV_SYN SYN_REPORT
    )");
    // The second finger moves nothing; when the first lifts the report goes
    // to the one still down; "0" only when the panel is free.
    EXPECT_EQ(run.reports, (Reports{"0", "T 010 007", "T 013 007", "T 066 021", "0"}));
}

TEST(TouchMapperScenario, FirstContactIsTheEarliestNotTheLowestSlot) {
    const auto run = run_script(multitouch_panel, R"(
        EV_ABS ABS_MT_SLOT 2
        EV_ABS ABS_MT_TRACKING_ID 5
        EV_ABS ABS_MT_POSITION_X 700
        EV_ABS ABS_MT_POSITION_Y 40
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_SLOT 0
        EV_ABS ABS_MT_TRACKING_ID 6
        EV_ABS ABS_MT_POSITION_X 10
        EV_ABS ABS_MT_POSITION_Y 10
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_SLOT 2
        EV_ABS ABS_MT_TRACKING_ID 7
        EV_SYN SYN_REPORT
    )");
    // A new tracking id in slot 2 is a new contact, younger than slot 0's.
    EXPECT_EQ(run.reports, (Reports{"0", "T 071 003", "T 002 001"}));
}

TEST(TouchMapperScenario, MultitouchIgnoresThePointerEmulationAxes) {
    const auto run = run_script(multitouch_panel, R"(
        EV_ABS ABS_MT_TRACKING_ID 1
        EV_ABS ABS_MT_POSITION_X 300
        EV_ABS ABS_MT_POSITION_Y 300
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 700
        EV_ABS ABS_Y 20
        EV_SYN SYN_REPORT
        EV_KEY BTN_TOUCH 0
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 031 016"}));
}

TEST(TouchMapperScenario, SynDroppedMidFrameResyncsToThePresentState) {
    // A half frame (the finger moving) is cut by SYN_DROPPED; libevdev's
    // resync then says the finger has lifted. The half frame is never
    // reported; the resynced state is.
    const auto run = run_script(single_touch_panel, R"(
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 395
        EV_ABS ABS_Y 430
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 700
        EV_SYN SYN_DROPPED
        EV_ABS ABS_X 200
        EV_KEY BTN_TOUCH 0
        EV_SYN SYN_REPORT
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 10
        EV_ABS ABS_Y 10
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 040 022", "0", "T 002 001"}));
}

TEST(TouchMapperScenario, SynDroppedAxisUpdatesInAnEmptySlotMakeNoContact) {
    // After a drop, libevdev sends the positions of a touch that began and
    // ended unseen, in a slot without a tracking id: no touch, no report.
    const auto run = run_script(multitouch_panel, R"(
        EV_ABS ABS_MT_SLOT 0
        EV_ABS ABS_MT_TRACKING_ID 3
        EV_ABS ABS_MT_POSITION_X 100
        EV_ABS ABS_MT_POSITION_Y 100
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_TRACKING_ID -1
        EV_SYN SYN_REPORT
        EV_SYN SYN_DROPPED
        EV_ABS ABS_MT_POSITION_X 500
        EV_ABS ABS_MT_POSITION_Y 80
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_SLOT 1
        EV_ABS ABS_MT_POSITION_X 90
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports, (Reports{"0", "T 011 006", "0"}));
}

TEST(TouchMapperScenario, SlotsBeyondTheDeviceRangeAreIgnored) {
    const auto run = run_script(multitouch_panel, R"(
        EV_ABS ABS_MT_SLOT 9
        EV_ABS ABS_MT_TRACKING_ID 1
        EV_ABS ABS_MT_POSITION_X 300
        EV_SYN SYN_REPORT
        EV_ABS ABS_MT_SLOT -1
        EV_ABS ABS_MT_TRACKING_ID 2
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports, (Reports{"0"}));
}

TEST(TouchMapperScenario, CornersAndReadingsBeyondTheAxesLandOnTheGridEdge) {
    const auto run = run_script(single_touch_panel, R"(
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 0
        EV_ABS ABS_Y 0
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 799
        EV_SYN SYN_REPORT
        EV_ABS ABS_Y 499
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 0
        EV_SYN SYN_REPORT
        EV_ABS ABS_X -3000
        EV_ABS ABS_Y 99999
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 2147483647
        EV_ABS ABS_Y -2147483648
        EV_SYN SYN_REPORT
    )");
    EXPECT_EQ(run.reports,
              (Reports{"0", "T 001 001", "T 080 001", "T 080 025", "T 001 025", "T 080 001"}));
    // -3000/99999 is the cell 001 025 again, so it gives no report of its own.
}

TEST(TouchMapperScenario, CalibrationFileWithSwappedAxesPutsDeviceYAcross) {
    // A panel mounted a quarter turn round: its Y grows left to right and its
    // X grows upwards, with a margin of 100 units outside the picture.
    const Calibration calibration{true, 100, 1700, 900, 100};
    const auto run = run_script(single_touch_panel, R"(
        EV_KEY BTN_TOUCH 1
        EV_ABS ABS_X 880
        EV_ABS ABS_Y 110
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 120
        EV_ABS ABS_Y 1690
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 500
        EV_ABS ABS_Y 900
        EV_SYN SYN_REPORT
        EV_ABS ABS_X 0
        EV_ABS ABS_Y 0
        EV_SYN SYN_REPORT
    )",
                                calibration);
    EXPECT_EQ(run.reports, (Reports{"0", "T 001 001", "T 080 025", "T 041 013", "T 001 025"}));
}

} // namespace
} // namespace pointd
