// What the demo tells a person at the host about the terminal's wait: the
// model followed through conversations as data, each case the bytes the host
// sends and the lines the terminal sends, in order.

#include "tools/demo/terminal_model.hpp"
#include "tp_test/case_name.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tp::demo {
namespace {

// One step of a conversation. A host event is a chunk as written, which may hold part of a line,
// one line or several, with the carriage returns in it; a terminal event is a single line without
// its end.
struct Event {
    enum Who { host, terminal } who;
    std::string bytes;
};

// The chunk borders are part of the case: "SC" followed by "R4\r" makes a line only once the
// second chunk brings the carriage return.
Event host(std::string bytes) {
    return {Event::host, std::move(bytes)};
}
Event terminal(std::string line) {
    return {Event::terminal, std::move(line)};
}

// The wait is compared once, after the last event, while the notes are gathered over the whole
// conversation. A case without notes therefore also claims that none was left on the way.
struct ModelCase {
    const char* what;
    std::vector<Event> events;
    TerminalWait wait;
    std::vector<std::string> notes; // the start of each note left, in order
};

// GoogleTest finds this by argument-dependent lookup and names the case by its description instead
// of dumping the bytes of the struct.
void PrintTo(const ModelCase& c, std::ostream* os) {
    *os << c.what;
}

class Model : public testing::TestWithParam<ModelCase> {};

// Each case starts from a fresh model, so a conversation has to bring the model from idle to the
// state it is about.
TEST_P(Model, SaysWhatTheTerminalWaitsFor) {
    TerminalModel model;
    std::vector<std::string> notes;
    for (const Event& e : GetParam().events) {
        if (e.who == Event::host) {
            // The chunk goes in whole, since its borders count: "abc\x04" leaves the model taking
            // text, but "\x04" in a chunk of its own ends the text.
            model.host_sent(e.bytes);
        } else {
            model.terminal_sent(e.bytes);
        }
        // Notes are taken after each event, which keeps them in order. A note must come out once
        // only: in the case where the waiting request is served, one more event follows the note
        // and still a single note is expected.
        for (std::string& note : model.take_notes()) {
            notes.push_back(std::move(note));
        }
    }
    EXPECT_EQ(model.wait(), GetParam().wait) << wait_text(model.wait());
    // This must stop the test on a mismatch, because the loop below indexes both lists with the
    // same i.
    ASSERT_EQ(notes.size(), GetParam().notes.size()) << testing::PrintToString(notes);
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_TRUE(notes[i].starts_with(GetParam().notes[i])) << notes[i];
    }
}

// Expected when SCR1 comes straight after a key code: after "5", "SCR1\rAGAIN\r" ends in
// host_line, not in keypad.
const std::string no_key = "SCR1 answered a key code";
// Expected when a pass ends with a key request unserved. The model then shows idle, and the next
// line's pass serves the request: "SCR1\rSECOND\r" after it ends in keypad.
const std::string request_waits = "the key request waits";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Conversations, Model, testing::Values(
    ModelCase{"at start", {}, TerminalWait::idle, {}},
    ModelCase{"a screen, then one more line", {host("SCR4\r")}, TerminalWait::host_line, {}},
    ModelCase{"two screens end the pass", {host("SCR4\rSCR5\r")}, TerminalWait::idle, {}},
    ModelCase{"SCR0 ends the pass at once", {host("SCR0\r")}, TerminalWait::idle, {}},
    ModelCase{"a line in two writes", {host("SC"), host("R4\r")}, TerminalWait::host_line, {}},
    ModelCase{"the reader skips empty lines", {host("SCR4\r\r\r")}, TerminalWait::host_line, {}},
    ModelCase{"SCR1 waits for its prompt", {host("SCR1\r")}, TerminalWait::prompt_line, {}},
    ModelCase{"SCR1 and its prompt from idle ask for a key", {host("SCR1\rHOW MANY?\r")},
              TerminalWait::keypad, {}},
    ModelCase{"after the key code, the next line", {host("SCR1\rQ\r"), terminal("5")},
              TerminalWait::host_line, {}},
    ModelCase{"a SCR1 answering a key code asks for no key",
              {host("SCR1\rQ\r"), terminal("5"), host("SCR1\rAGAIN\r")},
              TerminalWait::host_line, {no_key}},
    ModelCase{"a SCR1 after a screen leaves its key request for the next line",
              {host("SCR1\rQ\r"), terminal("5"), host("SCR2\r"), host("SCR1\rFIRST\r")},
              TerminalWait::idle, {request_waits}},
    ModelCase{"that request is served after the next line's own dispatch",
              {host("SCR1\rQ\r"), terminal("5"), host("SCR2\r"), host("SCR1\rFIRST\r"),
               host("SCR1\rSECOND\r")},
              TerminalWait::keypad, {request_waits}},
    ModelCase{"a prompt of SCR0 ends the pass with the request left",
              {host("SCR1\rSCR0\r")}, TerminalWait::idle, {request_waits}},
    ModelCase{"a line sent while the keypad waits is taken after the key",
              {host("SCR1\rQ\rSCR4\r"), terminal("9")}, TerminalWait::host_line, {}},
    ModelCase{"SCR3 takes text until EOT", {host("SCR3\r"), terminal("READY"), host("Hello\r\n")},
              TerminalWait::host_text, {}},
    ModelCase{"EOT that is not the first byte of its chunk is text",
              {host("SCR3\r"), terminal("READY"), host("abc\x04")}, TerminalWait::host_text, {}},
    ModelCase{"EOT, then the acknowledge button",
              {host("SCR3\r"), terminal("READY"), host("Hello\r"), host("\x04"), terminal("READY")},
              TerminalWait::acknowledge, {}},
    ModelCase{"after A, the command that follows the text",
              {host("SCR3\r"), terminal("READY"), host("\x04"), terminal("READY"), terminal("A")},
              TerminalWait::host_line, {}},
    ModelCase{"SCR3 from idle leaves a key request that its pass serves",
              {host("SCR3\r"), terminal("READY"), host("\x04"), terminal("READY"), terminal("A"),
               host("SCR99\r")},
              TerminalWait::keypad, {}},
    ModelCase{"a relayed message, then a host line", {terminal("TEMP+21C")},
              TerminalWait::host_line, {}},
    ModelCase{"the line after a relay is dispatched", {terminal("TEMP+21C"), host("SCR0\r")},
              TerminalWait::idle, {}},
    ModelCase{"a key code puts a lost model right", {host("SCR4\r"), terminal("8")},
              TerminalWait::host_line, {}},
    ModelCase{"an A puts a lost model right", {terminal("A")}, TerminalWait::host_line, {}}),
    tp::test::CaseName());
// clang-format on

TEST(ModelWaitText, NamesWhatThePersonCanSend) {
    // Only the words a person acts on are fixed here; the rest of each text may be reworded
    // without breaking the test.
    EXPECT_NE(wait_text(TerminalWait::host_text).find("EOT"), std::string_view::npos);
    EXPECT_NE(wait_text(TerminalWait::keypad).find("key on the keypad"), std::string_view::npos);
    EXPECT_NE(wait_text(TerminalWait::host_line).find("host line"), std::string_view::npos);
}

} // namespace
} // namespace tp::demo
