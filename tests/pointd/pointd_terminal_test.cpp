// pointd and the real terminal together, without hardware: a scripted
// touchscreen fed through a FIFO, pointd writing the POINT FIFO, touchpanel
// reading it with its ports on pseudo-terminals and its console in tmux. A
// touch on a keypad key reaches the host as that key's code.

#include "tests/e2e/e2e_support.hpp"
#include "tests/pointd/test_support.hpp"
#include "tp/unique_fd.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pointd {
namespace {

using namespace std::chrono_literals;
using tp::e2e::Rig;

// The scripted panel (test_support.hpp), started at once.
const std::string panel = std::string(pointd::test::scripted_panel) + "wait 0\n";
const auto touch_at = pointd::test::scripted_touch;
const std::string& lift = pointd::test::scripted_lift;

// Column 5, row 6: the key "1". Column 60, row 13: the key "5".
const std::string touch_key_1 = touch_at(45, 110);
const std::string touch_key_5 = touch_at(595, 250);

class PointdWithTheTerminal : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(::mkfifo(events_path.c_str(), 0600), 0);
        pointd = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{POINTD_BINARY, "--events", "events"}, rig.dir.path(),
            log_path + ".out", log_path);
        events = test::open_events_writer(events_path, 5s);
        ASSERT_TRUE(events) << "pointd did not open its event script";
        send(panel);
        ASSERT_TRUE(wait_for_log("writing touch reports")) << test::read_file(log_path);
        ASSERT_TRUE(rig.start()) << rig.status() << "\n" << rig.pane.dump();
    }

    void TearDown() override {
        if (pointd) {
            pointd->signal(SIGTERM);
            EXPECT_EQ(pointd->wait(5s), 0) << test::read_file(log_path);
        }
    }

    void send(const std::string& text) { ASSERT_TRUE(test::send_events(events.get(), text)); }

    // Waits until pointd has read everything sent so far.
    void wait_until_taken() { ASSERT_TRUE(test::wait_until_taken(events.get(), 5s)); }

    bool wait_for_log(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (test::read_file(log_path).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    Rig rig;
    std::string events_path = rig.dir.path() + "/events";
    std::string log_path = rig.dir.path() + "/pointd.log";
    std::unique_ptr<test::ChildProcess> pointd;
    tp::UniqueFd events;
};

TEST_F(PointdWithTheTerminal, TouchOnAKeyIsSentToTheHostAsItsCode) {
    rig.host.write("SCR1\rENTER CODE\r");
    ASSERT_TRUE(rig.pane.wait_for_text("ENTER CODE")) << rig.pane.dump();
    send(touch_key_5);
    ASSERT_TRUE(rig.host.read_until("5\r")) << rig.host.received() << rig.pane.dump();
    send(lift);
    // The terminal goes on: SCR0 after the key shows its screen, and the next
    // prompt is answered by the next touch once the release wait has read the
    // "0" that pointd repeats. While a screen is drawn the terminal throws
    // away what the host sends, so the host waits for the screen first.
    rig.host.write("SCR0\r");
    ASSERT_TRUE(rig.pane.wait_for_text("Welcome.")) << rig.pane.dump();
    std::this_thread::sleep_for(300ms);
    rig.host.write("SCR1\rAGAIN\r");
    ASSERT_TRUE(rig.pane.wait_for_text("AGAIN")) << rig.pane.dump();
    send(touch_key_1);
    ASSERT_TRUE(rig.host.read_until("5\r1\r")) << rig.host.received() << rig.pane.dump();
    EXPECT_EQ(rig.host.received(), "5\r1\r");
}

TEST_F(PointdWithTheTerminal, TapMadeWhileTheTerminalAskedForNoKeyIsNotAKeyLater) {
    // The terminal waits for a host line and reads no touch report: the tap
    // on "1" and the releases after it must not be queued up for the keypad.
    send(touch_key_1);
    wait_until_taken();
    std::this_thread::sleep_for(100ms);
    send(lift);
    wait_until_taken();
    std::this_thread::sleep_for(600ms); // long enough for two repeats of "0"
    rig.host.write("SCR1\rENTER CODE\r");
    ASSERT_TRUE(rig.pane.wait_for_text("ENTER CODE")) << rig.pane.dump();
    // Give a queued-up tap the time to come through before the real one.
    std::this_thread::sleep_for(500ms);
    send(touch_key_5);
    ASSERT_TRUE(rig.host.read_until("5\r")) << rig.host.received() << rig.pane.dump();
    EXPECT_EQ(rig.host.received(), "5\r");
}

} // namespace
} // namespace pointd
