#pragma once
// Checkpoints: where in the program a fault arose.
//
// Every step of the terminal carries one checkpoint number, fixed by where
// the step stands in the program and not by who called it. A `Routine` marks
// a routine's steps: `step(n)` is a step boundary, which sets the current
// checkpoint and then calls `poll_events` (the break key, a terminate request,
// the periodic timer event). When the routine returns, its caller's
// checkpoint holds again; when it is left by a fault, the checkpoint of the
// failing step stays for the error report to show.

#include "touchpanel/channels/channel_layer.hpp"

#include <cstdint>
#include <exception>

namespace tp {

using Checkpoint = std::uint16_t;

namespace checkpoint {
inline constexpr Checkpoint start_up = 10;
inline constexpr Checkpoint open_pointing_device = 20;
// The ports' own steps, as the table of the ports gives them.
inline constexpr Checkpoint open_auxiliary_port =
    port_described(PortRole::auxiliary).open_checkpoint;
inline constexpr Checkpoint open_host_port = port_described(PortRole::host).open_checkpoint;
inline constexpr Checkpoint loop_start = 30;
inline constexpr Checkpoint auxiliary_poll = port_described(PortRole::auxiliary).poll_checkpoint;
inline constexpr Checkpoint host_poll = port_described(PortRole::host).poll_checkpoint;
inline constexpr Checkpoint auxiliary_first_character = 102;
inline constexpr Checkpoint loop_body = 103;
inline constexpr Checkpoint keypad_read = 200;
inline constexpr Checkpoint keypad_column = 201;
inline constexpr Checkpoint keypad_row = 202;
inline constexpr Checkpoint keypad_product = 203;
inline constexpr Checkpoint keypad_send = 205;
inline constexpr Checkpoint reader = 303;
inline constexpr Checkpoint reader_removal = 304;
inline constexpr Checkpoint dispatcher = 305;
inline constexpr Checkpoint prompt_dialog = 400;
inline constexpr Checkpoint text_pass_through = 401;
inline constexpr Checkpoint other_screens = 402;
inline constexpr Checkpoint acknowledge_clear = 403;
inline constexpr Checkpoint acknowledge_button = 800;
// The error report runs under the same number as the acknowledge button's
// last steps.
inline constexpr Checkpoint error_report = 800;
} // namespace checkpoint

// One routine's place on the trail of checkpoints. Construct one at the top
// of each routine; call `step` at each of its step boundaries.
class Routine {
  public:
    Routine(Checkpoint& current, ChannelLayer& channels)
        : m_current(current), m_channels(channels), m_saved(current),
          m_exceptions(std::uncaught_exceptions()) {}
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() {
        if (std::uncaught_exceptions() == m_exceptions) {
            m_current = m_saved;
        }
    }

    void step(Checkpoint number) {
        m_current = number;
        m_channels.poll_events();
    }

  private:
    Checkpoint& m_current;
    ChannelLayer& m_channels;
    Checkpoint m_saved;
    int m_exceptions;
};

} // namespace tp
