#pragma once
// The touch-panel terminal: one thread of control between a host on serial
// port 1, an auxiliary device on serial port 2, and an operator at the
// console with a touch panel.
//
// `run` arms the error trap, starts up (timer event, console, the three
// channels in their fixed order) and then polls for ever: auxiliary messages
// of 8 characters are relayed to the host and shown on row 1, host lines are
// dispatched as screen commands, and a pending keypad request is served. The
// routines are members working on the state below, which is global to the
// terminal; each step of each routine carries its checkpoint (checkpoint.hpp).
//
// The terminal ends only through its trap: a fault prints the report line
// "ERROR n AT LINE m" and the stop notice, an internal fault the stop notice
// alone, the break key "*Break*"; each then closes every channel, waits for a
// key unless the console is redirected, and `run` returns the exit status 0.
// A fault inside the report or a stop is not trapped again: it goes to the
// stop once more with its own code. A terminate request closes the channels
// and returns 0 at once. No fault of the terminal leaves `run` otherwise.

#include "touchpanel/channels/channel_layer.hpp"
#include "touchpanel/channels/fault.hpp"
#include "touchpanel/checkpoint.hpp"
#include "touchpanel/outside/pointing_device.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

// The screens the host's commands have the terminal draw through POP, in
// the order of the screen command table.
std::vector<std::string_view> shown_screens();

// The terminal's global state: what one routine leaves for another (and the
// tests read), under the names the routines use. What a single routine
// computes and uses in the same call is a local of that routine.
struct TerminalState {
    ByteString aux_line;
    ByteString host_line;
    bool keypad_pending = false;
    // The dispatcher's copy of `host_line`, one for all its levels: a copy
    // in each level's frame would make every "SCR3" nesting level cost more
    // of the call stack that the nesting bound is planned on.
    ByteString dispatch_copy;
    // Keypad entry: the touch report a variant read, and its coordinate
    // texts (`take_coordinates`).
    ByteString touch_report;
    ByteString x_text;
    ByteString y_text;
};

class Terminal {
  public:
    // The deepest the dispatcher may nest through "SCR3" conversations; a
    // call past it stops the terminal with "Out of stack space", long before
    // the real call stack could run short (each level takes a few hundred
    // bytes of it). A platform whose call stack holds fewer levels lowers the
    // bound with `limit_nesting`.
    static constexpr int nesting_limit = 1000;
    static constexpr std::string_view module_name = "touchpanel";
    // The channel numbers of the two serial ports; the pointing device's is
    // PointingDevice::channel.
    static constexpr int host_channel = 2;
    static constexpr int auxiliary_channel = 3;

    explicit Terminal(ChannelLayer& channels);

    // Runs the terminal until it stops; returns the exit status (always 0).
    int run();

    // Lowers the nesting bound to `levels` (0 to nesting_limit), before `run`.
    void limit_nesting(int levels);
    // The stop notice's wait for a key also ends after `limit`
    // (stop_wait.hpp); for a key only when none is given (the default).
    void limit_stop_wait(std::optional<std::chrono::seconds> limit) { m_stop_wait = limit; }

    const TerminalState& state() const { return m_state; }
    Checkpoint checkpoint() const { return m_checkpoint; }

    // The routines, public so that tests can drive one on its own.
    void start_up();
    [[noreturn]] void main_loop();
    void read_host_line();
    void dispatch_screen_command();
    void run_prompt_dialog();
    void run_text_dialog();
    void pass_text_through();
    void wait_for_release();
    void run_full_keypad();
    void run_acknowledge_button();
    void sound_reminder_beep();

    TerminalState& mutable_state() { return m_state; }

  private:
    Routine routine() { return Routine(m_checkpoint, m_channels); }
    void show_screen(std::string_view name);
    void clear_keypad_entry();
    void take_coordinates();
    void note_rejected_touch();
    void remove_line_feeds(ByteString& text);
    void run_pass(Routine& loop);
    void wait_while_idle(Routine& loop);
    enum class Relay { relayed, dropped };
    Relay relay_auxiliary_message(Routine& loop);

    // The error trap and the stops.
    enum class StopForm { full, message_alone };
    void finish(const std::function<void()>& stop_routine);
    void close_channels_quietly();
    void report_fault(int code, std::string_view detail);
    void stop(std::string_view message, Checkpoint at, StopForm form);
    void stop_for_fault(int code, Checkpoint at, std::optional<int> reported = std::nullopt);
    void stop_for_internal_fault(InternalFaultKind kind, Checkpoint at);
    void stop_for_break();
    void stop_for_terminate();
    void wait_for_any_key();

    ChannelLayer& m_channels;
    PointingDevice m_pointing_device;
    TerminalState m_state;
    Checkpoint m_checkpoint = checkpoint::start_up;
    int m_nesting = 0;
    int m_nesting_limit = nesting_limit;
    std::optional<std::chrono::seconds> m_stop_wait;
};

// The message of a fault code as the stop notice shows it.
std::string_view fault_message(int code);
std::string_view internal_fault_message(InternalFaultKind kind);

} // namespace tp
