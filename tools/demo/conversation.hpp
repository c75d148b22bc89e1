#pragma once
// The scripted conversation of the demo, as data: what the host and the
// auxiliary device send, what the host waits for, and where the operator
// touches the panel.
//
// The steps follow the terminal's main loop so that every request of the
// host is served where the loop serves it: an auxiliary message is relayed
// and the terminal then reads a host line; "SCR1" with its prompt leads to a
// key; the host answers the key with "SCR2" and then "SCR3"; the text dialog
// ends with the acknowledge touch, after which the terminal reads one more
// command ("SCR99", unknown); the next "SCR1" and its key close the round,
// and the "SCR0" that follows brings the idle screen back.
//
// Pauses are counted in paces (the time the demo leaves each sight on the
// screen); the waits for the terminal have time limits of their own.

#include <string>
#include <vector>

namespace tp::demo {

enum class Action {
    note,         // a caption for the person watching
    host_line,    // the host sends `text` and a carriage return
    host_bytes,   // the host sends `text` as it stands (host text, EOT)
    aux_line,     // the auxiliary device sends `text` and a carriage return
    await_screen, // until the terminal has shown the screen and listens again
    pause,        // `paces` paces
    expect_line,  // the terminal sends exactly `text` to the host
    touch_key,    // the operator touches key `text` and holds it until a key code comes
};

struct Step {
    Action action = Action::note;
    std::string text{};
    double paces = 0;
};

// The first step of the demo: the idle screen.
std::vector<Step> opening();
// One round of the conversation; rounds differ in their message and keys.
// Each ends with the idle screen shown.
std::vector<Step> conversation_round(unsigned round);

} // namespace tp::demo
