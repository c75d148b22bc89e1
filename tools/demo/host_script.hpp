#pragma once
// HostScript: plays the conversation's steps against the running terminal,
// one step at a time, without ever blocking: the driver calls `service`
// from its loop and feeds in the lines the terminal sends to the host.
//
// Waits for the terminal have time limits (`patience`); a wait that runs out
// fails the script with a message saying what the host was waiting for, and
// the host then says nothing more on its own. A line from the terminal that
// the script did not ask for (a key touched by hand, say) is reported and
// otherwise passed over, except where the script waits for a line: there
// the first line must be the one expected. `stop` ends the script early,
// when a person takes the host over or the terminal has stopped.

#include "tools/demo/conversation.hpp"
#include "tools/harness/simulated_panel.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::demo {

using namespace tp::harness;

// What the script acts on; the driver provides it.
class ScriptWorld {
  public:
    virtual ~ScriptWorld() = default;
    virtual void send_host(std::string_view bytes) = 0;
    virtual void send_aux(std::string_view bytes) = 0;
    virtual std::uint64_t host_flushes() const = 0;
    virtual std::uint64_t aux_flushes() const = 0;
    virtual SimulatedPanel& panel() = 0;
    virtual void note(std::string_view text) = 0;
};

enum class ScriptState { running, complete, failed, stopped };

struct ScriptTiming {
    std::chrono::milliseconds pace{1500};
    std::chrono::milliseconds patience{15000};
    // How long a second flush may take to follow the first before the two
    // are taken to have come as one report.
    std::chrono::milliseconds flush_merge{1000};
};

class HostScript {
  public:
    // `rounds` 0 plays rounds for ever.
    HostScript(ScriptWorld& world, ScriptTiming timing, unsigned rounds);

    void host_line(const std::string& line);
    void service(Clock::time_point now);
    void stop(std::string_view reason);
    // The operator touched the panel by hand. While the script waits for a
    // touch (at its touch step, or in the pauses and captions before it),
    // that touch stands in for the script's own and true comes back; the
    // script then waits for the key code the touch brings, and touches the
    // key itself if none has come within its patience (a touch between the
    // keys brings none). A touch made before the terminal reads the panel
    // is not seen by it; the script says so and goes on, and true comes
    // back too. At any other step the script has no use for the touch and
    // false comes back.
    bool operator_touched(Clock::time_point now);

    ScriptState state() const { return m_state; }
    // Why the script failed or was stopped.
    const std::string& failure() const { return m_failure; }
    unsigned rounds_played() const { return m_rounds_played; }

  private:
    struct FlushWatch {
        std::uint64_t base = 0;
        std::uint64_t seen = 0;
        Clock::time_point changed{};
        bool settled(Clock::time_point now, std::chrono::milliseconds merge) const;
    };

    bool run_step(const Step& step, Clock::time_point now);
    bool await_screen(Clock::time_point now);
    bool expect_line(const std::string& line, Clock::time_point now);
    bool touch_key(const std::string& key, Clock::time_point now);
    std::optional<std::size_t> next_touch_step() const;
    bool waited_too_long(Clock::time_point now, const std::string& what);
    void mark_send(Clock::time_point now);
    void next_step();
    void load_next_round();
    void fail(std::string message);

    ScriptWorld& m_world;
    ScriptTiming m_timing;
    unsigned m_rounds;
    unsigned m_rounds_played = 0;
    bool m_opening_played = false;
    std::vector<Step> m_steps;
    std::size_t m_index = 0;
    Clock::time_point m_step_start{};
    bool m_step_begun = false;
    bool m_touching = false;
    bool m_touched_by_hand = false;
    FlushWatch m_host_flushes;
    FlushWatch m_aux_flushes;
    std::uint64_t m_reports_at_send = 0;
    std::deque<std::string> m_lines;
    ScriptState m_state = ScriptState::running;
    std::string m_failure;
};

} // namespace tp::demo
