// touchpanel-sim end to end, the steps that make faults and check what the
// operator sees: the real terminal's stops after a hang-up, a line error
// and POINT's end; a touch where the key is no longer drawn (a warning,
// with --strict a failure) and expect-drawn; expect-nothing-from-host; the
// example host's relayed messages and its last key code delivered before
// the sim ends; a faulting run of a trace with a clean restart after it,
// replayed with --run; and --help against the manual page.

#include "tests/sim/sim_run.hpp"

#include "tp_test/files.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

namespace {

using namespace tp::sim_test;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct FaultCase {
    const char* name;
    std::string script; // ends on the stop and its report line
};

class FaultSteps : public Sim, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultSteps, StopTheTerminalAsTheFaultWould) {
    const FaultCase& fault = GetParam();
    const Finished done = run({script(fault.script).string()});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
}

constexpr const char* idle = "send-host \"SCR0\"\nexpect-screen 11 \"Welcome.\"\nwait 300ms\n";
constexpr const char* keypad =
    "send-host \"SCR1\"\nsend-host \"HOW MANY?\"\nexpect-screen 23 \"HOW MANY?\"\nwait 300ms\n";

std::string then(const char* before, const char* step, const char* report) {
    return std::string(before) + step + "\nexpect-stop 57 within 5s\n" + "expect-screen \"" +
           report + "\"\n";
}

// clang-format off
const std::string host_hang_up = then(idle, "hang-up-host", "ERROR 57 AT LINE 101");
const std::string host_line_error = then(idle, "line-error host", "ERROR 57 AT LINE 101");
const std::string aux_line_error = then(idle, "line-error aux", "ERROR 57 AT LINE 100");
const std::string point_gone =
    std::string(keypad) + "close-point\nexpect-stop 62 within 5s\nexpect-screen \"ERROR 62 AT LINE 200\"\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultSteps,
    ::testing::Values(
        FaultCase{"HostHangsUp", host_hang_up},
        FaultCase{"LineErrorOnTheHostPort", host_line_error},
        FaultCase{"LineErrorOnTheAuxPort", aux_line_error},
        FaultCase{"PointsWriterGoesAway", point_gone}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

// The auxiliary port's other side closing stops nothing: the terminal goes
// on serving the host, and says on standard error that the port went.
TEST_F(Sim, AnAuxiliaryHangUpLeavesTheHostServed) {
    const Finished done =
        run({script(std::string(idle) + "hang-up-aux\nwait 300ms\n"
                                        "send-host \"SCR1\"\nsend-host \"HOW MANY?\"\n"
                                        "expect-screen 23 \"HOW MANY?\"\n")
                 .string()});
    EXPECT_EQ(done.status, 0) << done.err;
}

// The host's text printed from where SCR1's prompt left the cursor (row
// 24): each line end scrolls rows 1-24, so the drawn OK button leaves the
// zone where the terminal takes its touch.
constexpr const char* scrolled_button = R"(send-host "SCR1"
send-host "HOW MANY BAGS?"
expect-screen 23 "HOW MANY BAGS?"
touch 4
expect-host "4"
send-host "SCR3"
expect-host "READY"
send-host-bytes "    BAGS: 4\r\n    Touch OK (A) to confirm.\r\n"
expect-screen 23 "Touch OK"
wait 300ms
send-host-bytes "\x04"
expect-host "READY"
)";

TEST_F(Sim, ATouchWhereTheKeyIsNoLongerDrawnIsAWarningAndWithStrictAFailure) {
    const std::string moved = "key A (OK) is drawn on row 19, columns 33-38, outside its zone "
                              "(rows 20-22, columns 29-42)";
    const fs::path touching = script(std::string(scrolled_button) + "touch A\nexpect-host \"A\"\n");
    const Finished warned = run({touching.string()});
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err,
              "touchpanel-sim: warning: " + touching.string() + ":13: touch A\n  " + moved + "\n");

    const Finished strict = run({"--strict", touching.string()});
    EXPECT_EQ(strict.status, 1) << strict.err;
    EXPECT_TRUE(has(strict.err, ":13: touch A\n  " + moved + " (--strict)\n")) << strict.err;
    EXPECT_TRUE(has(strict.err, " 19|                            │   OK (A)   │\n")) << strict.err;

    const Finished expected =
        run({script(std::string(scrolled_button) + "expect-drawn A within 1s\n").string()});
    EXPECT_EQ(expected.status, 1) << expected.err;
    EXPECT_TRUE(has(expected.err, ":13: expect-drawn A within 1s\n  " + moved + " within 1s\n"))
        << expected.err;
}

TEST_F(Sim, ExpectNothingFromHostHoldsOnlyWhileTheHostIsSilent) {
    const Finished silent =
        run({script("send-host \"SCR0\"\nexpect-nothing-from-host within 1s\n").string()});
    EXPECT_EQ(silent.status, 0) << silent.err;

    // The example host sends SCR1 half a second after SCR0.
    const auto [host, sim_done] = example_host_against(
        m_dir, script("expect-from-host \"SCR0\"\nexpect-nothing-from-host within 5s\n").string());
    EXPECT_EQ(sim_done.status, 1);
    EXPECT_TRUE(has(sim_done.err,
                    "script.sim:2: expect-nothing-from-host within 5s\n  the host sent \"SCR1"))
        << sim_done.err;
}

// The example's text lands on rows 4 and 5, its OK button stays where the
// terminal takes its touch, and nothing warns even with --strict.
TEST_F(Sim, TheExampleHostKeepsItsTextClearOfTheButtonAndOfRowOne) {
    const auto [host, sim_done] = example_host_against(
        m_dir, TP_SOURCE_DIR "/docs/examples/host_example.sim", "", {"--strict"});
    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(sim_done.status, 0) << sim_done.err;
    EXPECT_EQ(sim_done.err, "");
}

TEST_F(Sim, TheExampleHostTellsARelayedMessageFromTheKeyCode) {
    const auto [host, sim_done] =
        example_host_against(m_dir, TP_SOURCE_DIR "/tests/sim/fixtures/host_example_relay.sim");
    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(host.out, "relayed from the auxiliary device: DOOR-OPN\n"
                        "the operator answered 4\n"
                        "the operator confirmed\n");
    EXPECT_EQ(sim_done.status, 0) << sim_done.err;
}

// The example's script cut after a step: what it said up to there.
std::string example_up_to(const std::string& last_step) {
    const std::string whole =
        tp::test::read_file(std::string(TP_SOURCE_DIR) + "/docs/examples/host_example.sim");
    const std::size_t at = whole.find(last_step);
    EXPECT_NE(at, std::string::npos);
    return whole.substr(0, whole.find('\n', at) + 1);
}

// A host that is busy elsewhere when the key code comes reads it after the
// script has ended on it: the sim waits for that before it goes.
constexpr const char* busy_host = R"(
import os, sys, time, tty
while not os.path.exists(sys.argv[1]):
    time.sleep(0.05)
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
os.write(fd, b"SCR1\rHOW MANY?\r")
time.sleep(1.5)
data = b""
while not data.endswith(b"\r"):
    chunk = os.read(fd, 64)
    if not chunk:
        break
    data += chunk
print(repr(data))
)";

TEST_F(Sim, AScriptThatEndsOnTheKeyCodeLeavesItWithTheHost) {
    const std::string link = (m_dir / "host.tty").string();
    Process simulation({sim, "--host-link", link,
                        script("expect-from-host \"HOW MANY?\"\nexpect-screen 23 \"HOW MANY?\"\n"
                               "touch 5\nexpect-host \"5\"\n")
                            .string()},
                       m_dir, "sim");
    Process host({"/usr/bin/python3", "-c", busy_host, link}, m_dir, "host");
    const Finished host_done = host.wait();
    const Finished sim_done = simulation.wait();
    EXPECT_EQ(sim_done.status, 0) << sim_done.err;
    EXPECT_EQ(host_done.out, "b'5\\r'\n") << host_done.err;
}

// Under Restart=always a trace holds the run that faulted and the clean
// restart after it: --list-runs shows both, and --run 1 replays the fault.
TEST_F(Sim, AFaultingRunOfATraceReplaysToTheSameStop) {
    const std::string trace = (m_dir / "field.trace").string();
    const auto [host, faulted] = example_host_against(
        m_dir,
        script(example_up_to("expect-host \"4\"") + "hang-up-host\nexpect-stop 57\n").string(),
        "field.trace");
    ASSERT_EQ(faulted.status, 0) << faulted.err;
    const Finished restarted = Process({"/usr/bin/env", "TOUCHPANEL_TRACE=field.trace", sim,
                                        script("wait 300ms\n", "restart.sim").string()},
                                       m_dir, "sim")
                                   .wait();
    ASSERT_EQ(restarted.status, 0) << restarted.err;

    const Finished listed = run({"--from-trace", trace, "--list-runs"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(
        std::regex_match(listed.out, std::regex("run 1: .* touchpanel .* pid [0-9]+, [0-9]+ "
                                                "lines, stop fault 57\n"
                                                "run 2: .*, stop terminate\n")))
        << listed.out;

    const Finished last = run({"--from-trace", trace});
    EXPECT_FALSE(has(last.out, "expect-stop 57")) << "the last run is the clean one\n" << last.out;
    const Finished first = run({"--from-trace", trace, "--run", "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(has(first.out, "hang-up-host\nexpect-stop 57\n")) << first.out;
    const auto [host_again, replay] =
        example_host_against(m_dir, script(first.out, "replay.sim").string());
    EXPECT_EQ(replay.status, 0) << replay.err << "\n" << first.out;
}

// Every option and step the manual page lists is in --help too.
TEST_F(Sim, HelpListsWhatTheManualPageLists) {
    const Finished help = run({"--help"});
    ASSERT_EQ(help.status, 0);
    const std::string page =
        tp::test::read_file(std::string(TP_SOURCE_DIR) + "/man/touchpanel-sim.1.in");
    std::set<std::string> names;
    std::istringstream lines(page);
    std::string line;
    bool after_tp = false;
    while (std::getline(lines, line)) {
        std::smatch name;
        // ".TP", then ".B name", ".BI name ..." or ".BR name ...".
        if (after_tp && std::regex_search(line, name, std::regex(R"(^\.B[IR]? \"?([-a-z\\]+))"))) {
            names.insert(std::regex_replace(name[1].str(), std::regex(R"(\\-)"), "-"));
        }
        after_tp = line == ".TP";
    }
    for (const char* expected :
         {"--host-link", "--strict", "--run", "--list-runs", "expect-drawn", "hang-up-host",
          "line-error", "close-point", "expect-nothing-from-host", "break"}) {
        EXPECT_TRUE(names.contains(expected)) << expected << " is missing from the manual page";
    }
    for (const std::string& name : names) {
        EXPECT_TRUE(has(help.out, name)) << name << " is missing from --help:\n" << help.out;
    }
}

} // namespace
