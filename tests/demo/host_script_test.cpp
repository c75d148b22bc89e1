// The scripted host and a touch by hand: in the pauses before the script's
// own touch it is the awaited touch, before the terminal reads the panel it
// is unseen, and at a step that sends or expects it is no touch of the
// script's. The terminal is played by the test: it takes the panel's reports
// from the FIFO and answers with the lines the script waits for, on a
// virtual clock.

#include "tools/demo/host_script.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tp::demo {
namespace {

using namespace std::chrono_literals;

class World : public ScriptWorld {
  public:
    explicit World(const std::string& fifo) : m_panel(fifo) {}

    void send_host(std::string_view bytes) override {
        sent += bytes;
        // The terminal shows a screen for each command: both ports flush.
        if (bytes.starts_with("SCR")) {
            flushes += 2;
        }
    }
    void send_aux(std::string_view bytes) override { sent += bytes; }
    std::uint64_t host_flushes() const override { return flushes; }
    std::uint64_t aux_flushes() const override { return flushes; }
    SimulatedPanel& panel() override { return m_panel; }
    void note(std::string_view text) override { notes.emplace_back(text); }

    bool noted(std::string_view start) const {
        return std::ranges::any_of(notes,
                                   [&](const std::string& n) { return n.starts_with(start); });
    }

    std::string sent;
    std::uint64_t flushes = 0;
    std::vector<std::string> notes;

  private:
    SimulatedPanel m_panel;
};

class HandTouch : public testing::Test {
  protected:
    HandTouch()
        : m_world(m_dir.file("POINT")),
          m_script(m_world, ScriptTiming{.pace = 100ms, .patience = 2s, .flush_merge = 50ms}, 1),
          m_reader(::open(m_dir.file("POINT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~HandTouch() override { ::close(m_reader); }

    // The terminal reads the panel: what the FIFO holds is taken.
    void terminal_reads_panel() {
        char buffer[256];
        while (::read(m_reader, buffer, sizeof buffer) > 0) {
        }
        m_world.panel().service(m_now);
    }

    // Ticks of 10 ms until `done` holds, for at most `limit` of virtual time.
    bool run_until(const std::function<bool()>& done, bool reading_panel = false,
                   std::chrono::milliseconds limit = 30s) {
        for (auto waited = 0ms; waited < limit; waited += 10ms) {
            if (done()) {
                return true;
            }
            m_now += 10ms;
            m_script.service(m_now);
            m_world.panel().service(m_now);
            if (reading_panel) {
                terminal_reads_panel();
            }
        }
        return done();
    }

    // Plays the round up to the first prompt's screen: the relay, SCR1, the
    // prompt, the screen shown.

    bool sent(std::string_view bytes) const {
        return m_world.sent.find(bytes) != std::string::npos;
    }

    // Plays the round up to its first prompt: the relay answered, SCR1 and
    // its prompt sent.
    void play_to_the_prompt() {
        ASSERT_TRUE(run_until([&] { return sent("TEMP+21C\r"); }));
        m_script.host_line("TEMP+21C");
        ASSERT_TRUE(run_until([&] { return sent("HOW MANY"); }));
    }

    // The prompt is shown and the keypad takes the panel's reports, while
    // the script still pauses before its own touch.
    void keypad_reads() {
        m_now += 60ms;
        m_script.service(m_now);
        terminal_reads_panel();
    }

    tp::test::TempDir m_dir;
    World m_world;
    HostScript m_script;
    int m_reader;
    Clock::time_point m_now = Clock::now();
};

TEST_F(HandTouch, InThePauseBeforeTheScriptsTouchItIsTheAwaitedTouch) {
    play_to_the_prompt();
    keypad_reads();
    ASSERT_FALSE(m_world.noted("touch 5 at")) << "the script touched already";
    EXPECT_TRUE(m_script.operator_touched(m_now));
    EXPECT_TRUE(m_world.noted("the operator touches the panel in the script's place"));
    // The script waits for the key code and touches nothing itself (for
    // less than its patience).
    run_until([] { return false; }, true, 1500ms);
    EXPECT_FALSE(m_world.panel().touched());
    EXPECT_FALSE(m_world.noted("touch 5 at"));
    EXPECT_EQ(m_script.state(), ScriptState::running);
    m_script.host_line("4");
    EXPECT_TRUE(run_until([&] { return sent("SCR2\r"); }));
    EXPECT_EQ(m_script.state(), ScriptState::running);
}

TEST_F(HandTouch, ATouchThatBringsNoKeyCodeIsFollowedByTheScriptsOwn) {
    play_to_the_prompt();
    keypad_reads();
    ASSERT_TRUE(m_script.operator_touched(m_now));
    ASSERT_TRUE(run_until([&] { return m_world.panel().touched(); }, true));
    EXPECT_TRUE(m_world.noted("no key code came of the operator's touch"));
    EXPECT_EQ(m_script.state(), ScriptState::running);
}

TEST_F(HandTouch, BeforeTheTerminalReadsThePanelItIsNotSeen) {
    play_to_the_prompt();
    EXPECT_TRUE(m_script.operator_touched(m_now));
    EXPECT_TRUE(m_world.noted("the terminal is not reading the panel yet"));
    // The script goes on to its own touch once the terminal reads.
    EXPECT_TRUE(run_until([&] { return m_world.panel().touched(); }, true));
    EXPECT_EQ(m_script.state(), ScriptState::running);
}

TEST_F(HandTouch, WhileTheScriptWaitsForALineItIsNoTouchOfTheScripts) {
    ASSERT_TRUE(run_until([&] { return sent("TEMP+21C\r"); }));
    terminal_reads_panel();
    EXPECT_FALSE(m_script.operator_touched(m_now));
}

} // namespace
} // namespace tp::demo
