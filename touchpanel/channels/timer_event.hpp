#pragma once
// The one periodic timer event, counted in clock ticks.
//
// The clock runs at 1193180/65536 ticks per second (18.2065 Hz); a period of
// n seconds is 18n + (n + 2)/5 ticks (273 for 15 s). The event is off, on, or
// held while its handler runs. Counting feeds on readings of a monotonic tick
// counter: `advance(now)` lowers the countdown by the ticks since the last
// reading, reloading it with the period each time it runs out and setting the
// due mark, so any number of periods that run out between two readings give
// one occurrence. `pause(now)`/`resume(now)` leave out the ticks in between.
//
// `poll` is what every step boundary does after the break key: it turns a due
// mark into a pending occurrence and, when the event is on and serving is
// allowed, runs the handler with the event held. An occurrence recorded while
// held waits for the next poll; one while off is not recorded. The model makes
// no I/O and holds no lock: only the program's thread calls it.

#include <cstdint>
#include <functional>

namespace tp {

// Whether a poll may run the handler: not while the error report runs.
enum class Serving { allowed, held_back };

class TimerEvent {
  public:
    enum class State { off, on, held };
    using Ticks = std::uint64_t;

    static constexpr std::int32_t max_period_seconds = 86400;
    static Ticks period_ticks(std::int32_t seconds);

    // Fault 5 unless 1 <= seconds <= 86400. The state stays as it was.
    void set(std::int32_t seconds, std::function<void()> handler, Ticks now);
    void on(Ticks now);
    void off();
    void advance(Ticks now);
    void pause(Ticks now);
    void resume(Ticks now);
    // Serves a pending occurrence unless serving is held back (the error
    // report runs).
    void poll(Ticks now, Serving serving);

    State state() const { return m_state; }
    bool due() const { return m_due; }
    bool pending() const { return m_pending; }

  private:
    bool counting() const { return m_state != State::off && !m_paused; }

    std::function<void()> m_handler;
    Ticks m_period = 0;
    Ticks m_countdown = 0;
    Ticks m_last = 0;
    State m_state = State::off;
    bool m_paused = false;
    bool m_due = false;
    bool m_pending = false;
    bool m_serving = false;
};

} // namespace tp
