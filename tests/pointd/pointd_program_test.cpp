// End to end without hardware: the pointd program reads a scripted device
// from a FIFO this test writes and writes its reports into a real POINT
// FIFO that this test reads the way the terminal does.

#include "pointd/calibration_file.hpp"
#include "pointd/calibration_fit.hpp"
#include "tests/pointd/test_support.hpp"
#include "tp/unique_fd.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;
using test::read_report;
using test::read_until_not_zero;

constexpr const char* header = test::scripted_panel;
const auto touch_at = test::scripted_touch;
const std::string& release = test::scripted_lift;

// pointd running on a scripted device fed through a FIFO, writing POINT in
// a directory of its own.
class PointdOnScript : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(events_path.c_str(), 0600), 0);
        pointd = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{POINTD_BINARY, "--events", "events", "--output", "POINT"},
            dir.path(), dir / "out", dir / "err");
        events = test::open_events_writer(events_path, 5s);
        ASSERT_TRUE(events) << "pointd did not open its event script";
        // The declarations end at the first statement that is not one; a
        // script fed live says "wait 0" so that pointd starts before any touch.
        send(std::string(header) + "wait 0\n");
        ASSERT_TRUE(test::wait_for_path(dir / "POINT", 5s)) << test::read_file(dir / "err");
        point = tp::UniqueFd(::open((dir / "POINT").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(point);
    }

    void send(const std::string& text) { ASSERT_TRUE(test::send_events(events.get(), text)); }

    // Waits until pointd has read everything sent so far.
    void wait_until_taken() { ASSERT_TRUE(test::wait_until_taken(events.get(), 5s)); }

    test::TempDir dir;
    std::string events_path = dir / "events";
    std::unique_ptr<test::ChildProcess> pointd;
    tp::UniqueFd events;
    tp::UniqueFd point;
};

TEST_F(PointdOnScript, TapAndDragGiveTheirCellsAndAReleaseGivesZero) {
    EXPECT_EQ(read_report(point.get(), 5s), "0");
    send(touch_at(395, 430));
    EXPECT_EQ(read_until_not_zero(point.get(), 5s), "T 040 022");
    send("EV_ABS ABS_X 398\nEV_SYN SYN_REPORT\nEV_ABS ABS_X 405\nEV_SYN SYN_REPORT\n");
    EXPECT_EQ(read_report(point.get(), 5s), "T 041 022");
    send(release);
    EXPECT_EQ(read_report(point.get(), 5s), "0");
    EXPECT_EQ(read_report(point.get(), 5s), "0"); // and again while released
}

TEST_F(PointdOnScript, ReaderThatLagsFindsOneStaleReportThenThePresentState) {
    // The test reads nothing for now: the first "0" stays in the FIFO.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (test::unread_bytes(point.get()) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    send(touch_at(95, 130) + touch_at(395, 430) + touch_at(705, 50));
    wait_until_taken();
    // Later "0" repeats and the touches were not queued behind it.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(test::unread_bytes(point.get()), 3);
    EXPECT_EQ(read_report(point.get(), 5s), "0");
    EXPECT_EQ(read_report(point.get(), 5s), "T 071 003");
}

TEST_F(PointdOnScript, DeviceGoneKeepsReportingZeroAndSigtermStopsCleanly) {
    send(touch_at(10, 10));
    EXPECT_EQ(read_until_not_zero(point.get(), 5s), "T 002 001");
    events.reset(); // the scripted device goes away with the finger still on it
    EXPECT_EQ(read_report(point.get(), 5s), "0");
    EXPECT_EQ(read_report(point.get(), 5s), "0");
    pointd->signal(SIGTERM);
    EXPECT_EQ(pointd->wait(5s), 0);
    // Only now does the reader see the end of the FIFO.
    bool eof = false;
    while (read_report(point.get(), 1s, &eof)) {
    }
    EXPECT_TRUE(eof);
    const std::string log = test::read_file(dir / "err");
    EXPECT_NE(log.find("has gone"), std::string::npos) << log;
    EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
}

// pointd run to completion with arguments of the test's choosing.
struct Finished {
    int status;
    std::string out;
    std::string err;
};

Finished run_pointd(const test::TempDir& dir, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), POINTD_BINARY);
    test::ChildProcess child(arguments, dir.path(), dir / "run.out", dir / "run.err");
    const auto status = child.wait(10s);
    EXPECT_TRUE(status.has_value()) << "pointd did not finish";
    return {status.value_or(-1), test::read_file(dir / "run.out"),
            test::read_file(dir / "run.err")};
}

TEST(PointdProgram, VersionHelpAndUsageErrors) {
    test::TempDir dir;
    const Finished version = run_pointd(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("pointd ") + TP_VERSION + "\n");
    const Finished help = run_pointd(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: pointd"), std::string::npos);
    const Finished bad = run_pointd(dir, {"--bogus"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown option '--bogus'"), std::string::npos) << bad.err;
}

TEST(PointdProgram, FailuresSayWhatIsWrongAndExitWithOne) {
    test::TempDir dir;
    test::write_file(dir / "panel.ev", std::string(header) + "wait 5000\n");
    test::write_file(dir / "POINT", "not a fifo");
    const Finished not_fifo = run_pointd(dir, {"--events", "panel.ev"});
    EXPECT_EQ(not_fifo.status, 1);
    EXPECT_NE(not_fifo.err.find("POINT exists and is not a FIFO"), std::string::npos)
        << not_fifo.err;
    EXPECT_EQ(test::read_file(dir / "POINT"), "not a fifo");

    const Finished no_device = run_pointd(dir, {"-d", dir / "no-such-device", "-o", "P2"});
    EXPECT_EQ(no_device.status, 1);
    EXPECT_NE(no_device.err.find("cannot open"), std::string::npos) << no_device.err;
    EXPECT_EQ(::access((dir / "P2").c_str(), F_OK), -1) << "no FIFO is made without a device";

    const Finished not_a_device = run_pointd(dir, {"-d", dir / "panel.ev", "-o", "P2"});
    EXPECT_EQ(not_a_device.status, 1);
    EXPECT_NE(not_a_device.err.find("is not an input event device"), std::string::npos)
        << not_a_device.err;

    const Finished no_name = run_pointd(dir, {"-n", "pointd test: no such panel", "-o", "P2"});
    EXPECT_EQ(no_name.status, 1);
    EXPECT_NE(no_name.err.find("no input device is named \"pointd test: no such panel\""),
              std::string::npos)
        << no_name.err;
    EXPECT_EQ(::access((dir / "P2").c_str(), F_OK), -1);

    test::write_file(dir / "bad.cal", "left = 0\nright = 800\ntop = 0\nbottom = oops\n");
    const Finished bad_calibration =
        run_pointd(dir, {"--events", "panel.ev", "-c", "bad.cal", "-o", "P3"});
    EXPECT_EQ(bad_calibration.status, 1);
    EXPECT_NE(bad_calibration.err.find("bad.cal: line 4:"), std::string::npos)
        << bad_calibration.err;
}

// Paths and names from the command line reach standard error escaped, by
// the one rule every program of the package quotes outside bytes with: an
// escape sequence or a lone CSI (0x9b) in an argument cannot act on the
// terminal or the journal that shows the message.
TEST(PointdProgram, PathsAndNamesFromTheCommandLineAreQuotedEscaped) {
    test::TempDir dir;
    test::write_file(dir / "panel.ev", std::string(header) + "wait 5000\n");
    struct Case {
        std::vector<std::string> arguments;
        const char* quoted;
    };
    const Case cases[] = {
        {{"-d",
          "no\x1b]0;owned\x07"
          "dev",
          "-o", "P"},
         "cannot open no\\x1b]0;owned\\x07dev: "},
        {{"-d",
          "dev\x9b"
          "2J",
          "-o", "P"},
         "cannot open dev\\x9b2J: "},
        {{"--events",
          "ev\x9b"
          "2J",
          "-o", "P"},
         "cannot open the event script ev\\x9b2J: "},
        {{"--events", "panel.ev", "-c", "cal\x1b[2J", "-o", "P"}, "cannot open cal\\x1b[2J: "},
        {{"-n",
          "pan\x9b"
          "el",
          "-o", "P"},
         "no input device is named \"pan\\x9bel\""},
        {{"--events", "panel.ev", "-o", "gone/\x1b[31mP"},
         "cannot make the FIFO gone/\\x1b[31mP: "},
    };
    for (const Case& c : cases) {
        const Finished run = run_pointd(dir, c.arguments);
        EXPECT_EQ(run.status, 1) << c.quoted;
        EXPECT_NE(run.err.find(c.quoted), std::string::npos) << run.err;
        for (const char byte : run.err) {
            EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte <= 0x7e))
                << c.quoted << ": byte " << static_cast<int>(static_cast<unsigned char>(byte));
        }
    }
}

// With --wait a device that is not there yet is waited for: the FIFO is
// made and reports the panel released, pointd stays, and a signal still
// stops it cleanly. A script is there from the start (--wait changes
// nothing); an action writes no reports to wait with.
TEST(PointdProgram, WaitsForADeviceThatIsNotThereYet) {
    test::TempDir dir;
    test::ChildProcess run({POINTD_BINARY, "--wait", "-d", dir / "no-such-device", "-o", "P"},
                           dir.path(), dir / "out", dir / "err");
    ASSERT_TRUE(test::wait_for_path(dir / "P", 5s)) << test::read_file(dir / "err");
    tp::UniqueFd point(::open((dir / "P").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_report(point.get(), 5s), "0") << test::read_file(dir / "err");
    EXPECT_EQ(run.wait(300ms), std::nullopt) << test::read_file(dir / "err");
    EXPECT_NE(test::read_file(dir / "err").find("waiting for a touchscreen"), std::string::npos)
        << test::read_file(dir / "err");
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(5s), 0);

    test::write_file(dir / "tap.ev", std::string(header) + touch_at(395, 430) + "wait 5000\n");
    test::ChildProcess scripted({POINTD_BINARY, "--wait", "--events", "tap.ev", "-o", "P2"},
                                dir.path(), dir / "out2", dir / "err2");
    ASSERT_TRUE(test::wait_for_path(dir / "P2", 5s)) << test::read_file(dir / "err2");
    tp::UniqueFd scripted_point(::open((dir / "P2").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_until_not_zero(scripted_point.get(), 5s), "T 040 022")
        << test::read_file(dir / "err2");
    scripted.signal(SIGTERM);
    EXPECT_EQ(scripted.wait(5s), 0);

    const Finished listing = run_pointd(dir, {"--wait", "--list"});
    EXPECT_EQ(listing.status, 2);
    EXPECT_NE(listing.err.find("--wait is for writing reports"), std::string::npos) << listing.err;
}

// A FIFO (or any file that is not a regular file) as the calibration file is
// refused at once: opening it the ordinary way would wait for a writer for
// ever, and POINT would never be fed.
TEST(PointdProgram, ACalibrationFileThatIsNoRegularFileIsRefusedAtOnce) {
    test::TempDir dir;
    test::write_file(dir / "panel.ev", std::string(header) + "wait 5000\n");
    ASSERT_EQ(::mkfifo((dir / "cal.fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "cal.dir").c_str(), 0700), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"cal.fifo", "cannot use cal.fifo: it is a FIFO, not a regular file"},
        {"cal.dir", "cannot use cal.dir: it is a directory, not a regular file"},
        {"/dev/null", "cannot use /dev/null: it is a device, not a regular file"},
    };
    for (const auto& [file, message] : cases) {
        const Finished run = run_pointd(dir, {"--events", "panel.ev", "-c", file, "-o", "P"});
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.err, std::string("pointd: ") + message + "\n");
        EXPECT_EQ(::access((dir / "P").c_str(), F_OK), -1) << "no FIFO is made";
    }
}

struct TurnCase {
    const char* name;
    std::vector<std::string> options;
    const char* report;
};

class PointdTurns : public testing::TestWithParam<TurnCase> {};

// The reading X 395, Y 430 of the 0..799 x 0..499 panel, with the axes
// turned on the command line.
TEST_P(PointdTurns, ApplyToTheDeviceAxes) {
    test::TempDir dir;
    test::write_file(dir / "tap.ev", std::string(header) + touch_at(395, 430) + "wait 5000\n");
    std::vector<std::string> arguments{POINTD_BINARY, "--events", "tap.ev"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    test::ChildProcess run(arguments, dir.path(), dir / "out", dir / "err");
    ASSERT_TRUE(test::wait_for_path(dir / "POINT", 5s)) << test::read_file(dir / "err");
    tp::UniqueFd point(::open((dir / "POINT").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_until_not_zero(point.get(), 5s), GetParam().report)
        << test::read_file(dir / "err");
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(5s), 0);
}

INSTANTIATE_TEST_SUITE_P(Options, PointdTurns,
                         testing::Values(TurnCase{"None", {}, "T 040 022"},
                                         TurnCase{"InvertX", {"--invert-x"}, "T 041 022"},
                                         TurnCase{"InvertY", {"--invert-y"}, "T 040 004"},
                                         // Columns from Y (430 of 500), rows from X (395 of 800).
                                         TurnCase{"SwapXY", {"--swap-xy"}, "T 069 013"},
                                         TurnCase{"SwapThenInvertBoth",
                                                  {"--swap-xy", "--invert-x", "--invert-y"},
                                                  "T 012 013"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The raw reading of a 0..799 x 0..499 panel whose X runs right to left, at
// the centre of a cell.
TouchPoint mirrored_panel_reading(const Cell& cell) {
    return TouchPoint{static_cast<std::int32_t>(800 - (cell.column - 0.5) * 10),
                      static_cast<std::int32_t>((cell.row - 0.5) * 20)};
}

TEST(PointdProgram, CalibrationFromFourTouchesIsUsedByTheNextRun) {
    test::TempDir dir;
    std::string script = header;
    for (const Cell& target : calibration_targets) {
        const TouchPoint p = mirrored_panel_reading(target);
        script += touch_at(p.x, p.y) + touch_at(p.x + 3, p.y - 2) + release;
    }
    test::write_file(dir / "calibrate.ev", script);
    const Finished calibrated = run_pointd(dir, {"--calibrate", "--events", "calibrate.ev"});
    ASSERT_EQ(calibrated.status, 0) << calibrated.err;
    EXPECT_NE(calibrated.out.find("\x1b[3;77H\x1b[7m+"), std::string::npos) << "a mark is drawn";
    EXPECT_TRUE(calibrated.out.ends_with("\x1b[?25h")) << "the cursor is shown again";
    const Calibration calibration = parse_calibration(test::read_file(dir / "pointd.cal"));
    EXPECT_FALSE(calibration.swap_axes);
    EXPECT_GT(calibration.left, calibration.right);

    // A touch where a cell of the screen shows lands on that cell.
    const TouchPoint p = mirrored_panel_reading(Cell{40, 21});
    test::write_file(dir / "tap.ev", std::string(header) + touch_at(p.x, p.y) + "wait 5000\n");
    test::ChildProcess run({POINTD_BINARY, "--events", "tap.ev", "-c", "pointd.cal"}, dir.path(),
                           dir / "out", dir / "err");
    ASSERT_TRUE(test::wait_for_path(dir / "POINT", 5s));
    tp::UniqueFd point(::open((dir / "POINT").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(read_until_not_zero(point.get(), 5s), "T 040 021");
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(5s), 0);
}

// A file that could not be written is said at once: no mark is shown, no
// touch is asked for.
TEST(PointdProgram, CalibrationIntoADirectoryThatDoesNotExistFailsBeforeTheFirstMark) {
    test::TempDir dir;
    std::string script = header;
    for (const Cell& target : calibration_targets) {
        const TouchPoint p = mirrored_panel_reading(target);
        script += touch_at(p.x, p.y) + release;
    }
    test::write_file(dir / "calibrate.ev", script);
    const Finished result =
        run_pointd(dir, {"--calibrate", "--events", "calibrate.ev", "-c", "touchpanel/pointd.cal"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("pointd: touchpanel/pointd.cal cannot be written: No such file or "
                              "directory (does the directory touchpanel/ exist?"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("\x1b[7m+"), std::string::npos) << "no mark is drawn";
    EXPECT_FALSE(tp::test::file_exists(dir / "touchpanel"));
}

TEST(PointdProgram, CalibrationThatDoesNotFitLeavesTheOldFile) {
    test::TempDir dir;
    test::write_file(dir / "pointd.cal", "left=1\nright=2\ntop=3\nbottom=4\n");
    std::string script = header;
    for (int i = 0; i < 4; ++i) {
        script += touch_at(400, 250) + release;
    }
    test::write_file(dir / "same.ev", script);
    const Finished result = run_pointd(dir, {"--calibrate", "--events", "same.ev"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("pointd.cal is unchanged"), std::string::npos) << result.err;
    EXPECT_EQ(test::read_file(dir / "pointd.cal"), "left=1\nright=2\ntop=3\nbottom=4\n");
}

} // namespace
} // namespace pointd
