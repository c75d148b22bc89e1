/*
 * Builds the demo's conversation as lists of steps and carries out none of them. `opening` gives
 * the idle screen's steps and `conversation_round` one full round, whose message and keys are
 * picked by the round's number. The order of the steps matters: each wait stands after the line or
 * touch that it waits on.
 */
#include "tools/demo/conversation.hpp"

#include <array>
#include <string_view>

namespace tp::demo {

namespace {

constexpr auto aux_messages =
    std::to_array<std::string_view>({"TEMP+21C", "DOOR-OPN", "TEMP+19C", "DOOR-SHT"});
// At each index the two lists hold different keys, so the two questions of a round never get the
// same answer: round 0 touches 5 and then 0.
constexpr auto first_keys = std::to_array<std::string_view>({"5", "1", "9", "4", "0", "8"});
constexpr auto second_keys = std::to_array<std::string_view>({"0", "8", "4", "9", "1", "5"});

// Host text for the text screen. Each line goes as one chunk; every line
// starts in column 1, so none is moved to a new row first. The first chunk
// takes the cursor home and down three rows, to row 4: the screen's OK
// button at rows 21-23 is never written over. The escape sequence inside
// shows as glyphs and does nothing to the operator's terminal.
constexpr auto host_text = std::to_array<std::string_view>({
    "\x0b\x1f\x1f\x1f",
    "    MESSAGE FROM THE HOST\r\n",
    "\r\n",
    "    Gate 4 closes at 18:30. Passengers for TP 437 please go to gate 5.\r\n",
    "    Host bytes never reach your terminal raw: \x1b[2J shows as glyphs.\r\n",
    "\r\n",
    "    Touch OK (A) below when you have read this.\r\n",
});

// The remainder makes any round number valid and repeats the list: round 7 takes message 3,
// "DOOR-SHT", and first key 1, "1". With four messages and six keys the combination repeats after
// 12 rounds.
template <std::size_t N>
std::string pick(const std::array<std::string_view, N>& list, unsigned round) {
    return std::string(list[round % N]);
}

// These helpers fill only the fields their action uses and leave the others at their defaults.
Step note(std::string text) {
    return {Action::note, std::move(text)};
}
Step host(std::string line) {
    return {Action::host_line, std::move(line)};
}
// The empty braces stand for `text`, so that the number lands in `paces`.
Step pause(double paces) {
    return {Action::pause, {}, paces};
}
Step expect(std::string line) {
    return {Action::expect_line, std::move(line)};
}
Step touch(std::string key) {
    return {Action::touch_key, std::move(key)};
}
Step await_screen() {
    return {Action::await_screen};
}

} // namespace

std::vector<Step> opening() {
    return {
        note("SCR0: the host asks for the idle screen; the terminal runs POP SCR0"),
        host("SCR0"),
        await_screen(),
        pause(2),
    };
}

std::vector<Step> conversation_round(unsigned round) {
    const std::string message = pick(aux_messages, round);
    // SCR1 and SCR2 are followed by a wait for the screen, SCR3 by one for the line "READY"
    // instead: the text must not go out before the terminal has asked for it.
    std::vector<Step> steps{
        note("the auxiliary device sends " + message + ": relayed to the host, shown on row 1"),
        {Action::aux_line, message},
        expect(message),
        pause(1.5),
        note("SCR1 and its prompt: the keypad screen, the prompt on row 23, a wait for a key"),
        host("SCR1"),
        host("HOW MANY BAGS? TOUCH 0, 1, 4, 5, 8 OR 9 (C CANCELS)"),
        await_screen(),
        pause(1.5),
        note("the operator touches " + pick(first_keys, round) +
             "; the terminal beeps and sends the key code"),
        touch(pick(first_keys, round)),
        pause(1),
        note("SCR2: the host answers the key with a screen"),
        host("SCR2"),
        await_screen(),
        pause(1.5),
        note("SCR3: the text screen; the host waits for READY, then sends its text"),
        host("SCR3"),
        expect("READY"),
        pause(0.5),
    };
    // Each chunk is a step of its own with a short pause after it, so the text appears line by
    // line. The cursor controls are the first chunk and must stay ahead of the text they place.
    for (const std::string_view chunk : host_text) {
        steps.push_back({Action::host_bytes, std::string(chunk)});
        steps.push_back(pause(0.3));
    }
    // The steps after the text, in a second list because the loop above adds its chunks in
    // between. The second "READY" answers the EOT, and only then is OK touched. SCR99 has a plain
    // pause after it, not `await_screen`, since no screen comes for it.
    const std::vector<Step> rest{
        pause(1),
        note("after a pause, EOT ends the text; READY again: the terminal waits for OK"),
        {Action::host_bytes, "\x04"},
        expect("READY"),
        pause(1.5),
        note("the operator touches OK (A); every touch report shows on row 1"),
        touch("A"),
        pause(1),
        note("SCR99 is no screen: the terminal says so and carries on"),
        host("SCR99"),
        pause(2),
        note("SCR1 again: another question"),
        host("SCR1"),
        host("AND HOW MANY PASSENGERS? TOUCH A KEY"),
        await_screen(),
        pause(1.5),
        note("the operator touches " + pick(second_keys, round)),
        touch(pick(second_keys, round)),
        pause(1),
        note("SCR0: back to the idle screen"),
        host("SCR0"),
        await_screen(),
        pause(2),
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
}

} // namespace tp::demo
