// touchpanel-sim end to end, headless as in a host application's CI: the
// real sim, terminal, pop and screens of this build, no window and no tty.
// A script that holds (exit 0), one whose expectation fails (exit 1 and the
// report), bad scripts and command lines (2), the terminal's stops, and the
// example host application of docs/examples as a separate process on the
// host link. Each run gets a private TMPDIR, which must be empty afterwards.

#include "tests/sim/sim_run.hpp"

#include "tp_test/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace tp::sim_test;

// The script is the host here: the whole conversation, every kind of step.
constexpr const char* whole_conversation = R"(# the script plays the host too
send-host "SCR0"
expect-screen 11 "Welcome."
wait 300ms
send-aux "TEMP+21C"
expect-host "TEMP+21C"
expect-screen 1 "TEMP+21C"
send-host "SCR1"
send-host "HOW MANY BAGS?"
expect-screen 23 "HOW MANY BAGS?"
touch-at 035 007                 # between the keys: no key
touch 1
expect-host "1"
expect-beep
send-host "SCR3"
expect-host "READY"
send-host-bytes "    hello \"there\"\r\n"
expect-screen "hello \"there\""
wait 300ms
send-host-bytes "\x04"
expect-host "READY"
touch A
expect-host "A"
expect-screen 1 "T 035 021"      # the acknowledge shows its touch report
break
expect-stop break
)";

// Runs the script above, in which all steps must hold. Its comment line does not count towards the
// 25 steps, but a step added or removed there changes the number expected here.
TEST_F(Sim, AScriptThatHoldsExitsZero) {
    const Finished done = run({script(whole_conversation).string()});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out,
              "touchpanel-sim: " + (m_dir / "script.sim").string() + ": all 25 steps held\n");
    // A run that holds says so on standard output and leaves standard error empty; the reports of
    // failures go there.
    EXPECT_EQ(done.err, "");
}

TEST_F(Sim, AFailedExpectationExitsOneWithTheLineTheScreenAndTheConversation) {
    // Key 1 is touched while the script waits for a 5, so the fifth line fails. The short limit
    // keeps the test from waiting for the default time.
    const Finished done = run({script("send-host \"SCR1\"\n"
                                      "send-host \"HOW MANY BAGS?\"\n"
                                      "expect-screen 23 \"HOW MANY\"\n"
                                      "touch 1\n"
                                      "expect-host \"5\" within 2s   # the wrong key\n"
                                      "expect-beep\n")
                                   .string()});
    EXPECT_EQ(done.status, 1) << done.err;
    const std::string& report = done.err;
    // The report starts with the file, the line number and the line as written, comment included,
    // and then says what did not happen.
    EXPECT_NE(report.find("script.sim:5: expect-host \"5\" within 2s   # the wrong key\n"
                          "  the terminal sent no such line to the host within 2s"),
              std::string::npos)
        << report;
    // The screen comes with numbered rows and the conversation with its control bytes escaped: the
    // line sent to the terminal shows its CR as \r.
    EXPECT_NE(report.find("The screen:\n"), std::string::npos) << report;
    EXPECT_NE(report.find(" 23|HOW MANY BAGS?\n"), std::string::npos) << report;
    EXPECT_NE(report.find("host sends  \"HOW MANY BAGS?\\r\""), std::string::npos) << report;
    EXPECT_NE(report.find("to host     \"1\""), std::string::npos) << report;
}

TEST_F(Sim, TheTerminalsStopsAreReadOffItsScreen) {
    // A fault the script expects: host bytes flood the queue while the
    // keypad waits; the next host read reports the overflow.
    const std::string flood =
        "send-host \"SCR1\"\nsend-host \"FLOOD\"\nexpect-screen 23 \"FLOOD\"\nwait 500ms\n"
        "send-host-bytes \"" +
        std::string(4096, 'F') + "\"\nwait 500ms\ntouch 9\nexpect-host \"9\"\n";
    const Finished expected =
        run({script(flood + "expect-stop 69\nexpect-screen \"No RESUME\"\n").string()});
    EXPECT_EQ(expected.status, 0) << expected.err;

    // The same fault where the script expects another code.
    const Finished wrong_code = run({script(flood + "expect-stop 57\n").string()});
    EXPECT_EQ(wrong_code.status, 1) << wrong_code.err;
    EXPECT_NE(wrong_code.err.find("script.sim:9: expect-stop 57\n  the terminal stopped with "
                                  "ERROR 69 AT LINE "),
              std::string::npos)
        << wrong_code.err;

    // A stop the script does not expect fails the step that waits, at once.
    const auto started = std::chrono::steady_clock::now();
    // The step may wait for 60 seconds, but the terminal has already stopped on the break, so no
    // line to the host can come any more.
    const Finished unexpected = run({script("break\nexpect-host \"1\" within 60s\n").string()});
    EXPECT_EQ(unexpected.status, 1);
    // Half of the step's limit is ample time for a run that ends at the stop, and too short for
    // one that sits the limit out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_NE(
        unexpected.err.find(
            "script.sim:2: expect-host \"1\" within 60s\n  the terminal stopped with *Break*"),
        std::string::npos)
        << unexpected.err;

    // Host text that looks like a stop is no stop, not even while the
    // terminal lets go of its ports for a screen (screens without files
    // leave the text standing).
    fs::create_directory(m_dir / "no-screens");
    const std::string spoof =
        "send-host \"SCR3\"\nexpect-host \"READY\"\n"
        "send-host-bytes \"ERROR 57 AT LINE 303\\r\\n\\r\\nHit any key to return to "
        "system\\r\\n\"\n"
        "expect-screen \"Hit any key\"\nwait 300ms\nsend-host-bytes \"\\x04\"\nexpect-host "
        "\"READY\"\n"
        "touch A\nexpect-host \"A\"\nsend-host \"SCR4\"\nwait 1s\nexpect-stop within 1s\n";
    // Started through env so that POP_SCREENS points to the empty directory for this one run and
    // the test's own environment stays as it is.
    const Finished spoofed =
        Process({"/usr/bin/env", "POP_SCREENS=" + (m_dir / "no-screens").string(), sim,
                 script(spoof).string()},
                m_dir, "sim")
            .wait();
    // The last step has to run out of time. The check of the message makes sure that it was this
    // step that failed and not an earlier one.
    EXPECT_EQ(spoofed.status, 1);
    EXPECT_NE(spoofed.err.find(
                  "script.sim:12: expect-stop within 1s\n  the terminal did not stop within 1s"),
              std::string::npos)
        << spoofed.err;
    // Without this the case would prove little: the text must still be on the screen in the report
    // and yet not be taken for a stop.
    EXPECT_NE(spoofed.err.find("Hit any key to return to system"), std::string::npos)
        << "the text stood on the screen";

    // Another stop than the one expected.
    const Finished other = run({script("break\nexpect-stop 57\n").string()});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("script.sim:2: expect-stop 57\n  the terminal stopped with *Break*"),
              std::string::npos)
        << other.err;
}

struct BadRun {
    const char* name;
    // TAKEN, FIFO and HUGE stand for paths too, which are known only once the test has its
    // directory; all other words are passed on as they are.
    std::vector<std::string> arguments; // "SCRIPT" stands for the script below
    const char* script;
    const char* message;
};

// Joins the fixture that runs the sim with the parameter interface that TEST_P needs.
class BadRuns : public Sim, public ::testing::WithParamInterface<BadRun> {};

TEST_P(BadRuns, ExitTwoAndSayWhy) {
    const BadRun& bad = GetParam();
    // The files are made for every case, whether its arguments use them or not. The text of this
    // one is compared again at the end.
    tp::test::write_file(m_dir / "taken", "a file of the user's\n");
    // Nothing ever writes to the fifo, so a sim that opened it to read in the ordinary way would
    // hang instead of refusing it.
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    // One MiB above the limit that the message names. Setting only the size gives a large file
    // without writing its contents.
    fs::resize_file(script("", "huge"), std::uintmax_t{65} * 1024 * 1024); // sparse
    std::vector<std::string> arguments;
    for (const std::string& argument : bad.arguments) {
        // The script is written only when a case names it, and a case that names it twice gets the
        // same text written twice.
        arguments.push_back(argument == "SCRIPT"  ? script(bad.script).string()
                            : argument == "TAKEN" ? (m_dir / "taken").string()
                            : argument == "FIFO"  ? (m_dir / "fifo").string()
                            : argument == "HUGE"  ? (m_dir / "huge").string()
                                                  : argument);
    }
    const Finished done = run(arguments);
    EXPECT_EQ(done.status, 2) << done.err;
    EXPECT_NE(done.err.find(bad.message), std::string::npos) << done.err;
    // Read again after the run, because a link option that names an existing file must fail
    // without replacing or emptying it.
    EXPECT_EQ(tp::test::read_file_or_empty(m_dir / "taken"), "a file of the user's\n")
        << "a path that is not the sim's own is left alone";
    // symlink_status does not follow links, so a link put in the file's place would be noticed
    // even if it led to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_dir / "taken")));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BadRuns,
    ::testing::Values(
        BadRun{"BadStep", {"SCRIPT"}, "wait 1s\ntouch 7\n", "script.sim:2: touch takes a key"},
        BadRun{"ControlBytesInTheScriptAreEscaped", {"SCRIPT"}, "\x1b]0;pwned\x07\n", "unknown step \"\\x1b]0;pwned\\x07\""},
        BadRun{"NoScript", {}, "", "a script is needed"},
        BadRun{"TwoScripts", {"SCRIPT", "SCRIPT"}, "", "one script only, not also"},
        BadRun{"UnknownOption", {"--fast", "SCRIPT"}, "", "unknown option --fast"},
        BadRun{"UnknownOptionEscaped", {"--\x1b]0;x\x07", "SCRIPT"}, "", "unknown option --\\x1b]0;x\\x07\n"},
        BadRun{"LinkWithoutPath", {"SCRIPT", "--host-link"}, "", "--host-link takes a value"},
        BadRun{"LinkTwice", {"--aux-link", "a", "--aux-link", "b", "SCRIPT"}, "", "--aux-link is given twice"},
        BadRun{"ScriptMissing", {"no-such.sim"}, "", "cannot read the script no-such.sim: No such file"},
        BadRun{"ScriptIsADevice", {"/dev/zero"}, "", "cannot read the script /dev/zero: not a regular file"},
        BadRun{"ScriptIsAFifo", {"FIFO"}, "", "fifo: not a regular file"},
        BadRun{"ScriptTooLarge", {"HUGE"}, "", "huge: larger than 64 MiB"},
        BadRun{"HostLinkPathTaken", {"--host-link", "TAKEN", "SCRIPT"}, "wait 1s\n", "already exists"},
        BadRun{"AuxLinkPathTaken", {"--aux-link", "TAKEN", "SCRIPT"}, "wait 1s\n", "already exists"},
        BadRun{"InteractiveWithoutAWindow", {"--interactive", "SCRIPT"}, "", "needs a terminal window"},
        BadRun{"HelpWithMore", {"--help", "SCRIPT"}, "", "--help stands alone"},
        BadRun{"TraceMissing", {"--from-trace", "no-such.trace"}, "", "cannot read the trace"},
        BadRun{"TraceIsADevice", {"--from-trace", "/dev/zero"}, "", "cannot read the trace /dev/zero: not a regular file"},
        BadRun{"TraceIsAFifo", {"--from-trace", "FIFO"}, "", "fifo: not a regular file"},
        BadRun{"TraceWithoutARun", {"--from-trace", "SCRIPT"}, "1 recv host SCR1\\r\n", "holds no run"},
        BadRun{"TraceAndAScript", {"--from-trace", "SCRIPT", "SCRIPT"}, "", "--from-trace prints a script and runs none"},
        BadRun{"RunWithoutATrace", {"--run", "1", "SCRIPT"}, "", "--run needs --from-trace"},
        BadRun{"ListRunsWithoutATrace", {"--list-runs"}, "", "--list-runs needs --from-trace"},
        BadRun{"RunZero", {"--from-trace", "SCRIPT", "--run", "0"}, "", "--run takes a run number (1 or more), not \"0\""},
        BadRun{"RunAndListRuns", {"--from-trace", "SCRIPT", "--run", "1", "--list-runs"}, "", "do not go together"},
        BadRun{"RunPastTheLast", {"--from-trace", "SCRIPT", "--run", "2"}, "touchpanel-trace 1 start x\n1 stop break\n", "holds 1 run, no run 2"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });
// clang-format on

TEST_F(Sim, TheExampleHostApplicationOnTheHostLink) {
    // The path is where the sim puts its link to the host port, and the same path is what the host
    // application is told to open.
    const std::string link = (m_dir / "host.tty").string();
    // Both processes run side by side. The sim is started first and not waited for, since its
    // script can go on only when the host application talks to it.
    Process simulation({sim, "--host-link", link, TP_SOURCE_DIR "/docs/examples/host_example.sim"},
                       m_dir, "sim");
    Process host({"/usr/bin/python3", TP_SOURCE_DIR "/docs/examples/host_example.py", link}, m_dir,
                 "host");
    // Both are waited for before anything is checked, so each result is there when the first check
    // fails.
    const Finished host_done = host.wait();
    const Finished sim_done = simulation.wait();
    EXPECT_EQ(host_done.status, 0) << host_done.err;
    // The output of the host shows that the touches of the script reached it as answers.
    EXPECT_EQ(host_done.out, "the operator answered 4\nthe operator confirmed\n");
    EXPECT_EQ(sim_done.status, 0) << sim_done.err;
    // Asked of the link itself: a plain exists would follow it and also say "no" for a link left
    // behind whose terminal is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed at the end";
}

// A trace of the example's conversation (as the terminal writes it) made
// into a script: run against the example host, every expectation holds.
TEST_F(Sim, AScriptFromATraceReplaysTheConversation) {
    const Finished converted =
        run({"--from-trace", TP_SOURCE_DIR "/tests/sim/fixtures/host_example.trace"});
    // Without a converted script there is nothing to replay, so the test ends here on a failure.
    ASSERT_EQ(converted.status, 0) << converted.err;
    // A touch in the trace becomes touch-at with its cell, column 6 and row 13, and a comment that
    // names the key there. The answer to the host becomes an expectation right behind it.
    EXPECT_NE(converted.out.find("touch-at 006 013  # key 4\nexpect-host \"4\"\n"),
              std::string::npos)
        << converted.out;
    // The converted text is saved under a name of its own and run with the example host on the
    // other side, as the hand-written script is.
    const auto [host, replay] =
        example_host_against(m_dir, script(converted.out, "replay.sim").string());
    EXPECT_EQ(host.status, 0) << host.err;
    EXPECT_EQ(replay.status, 0) << replay.err << "\n" << converted.out;
}

// The same with a trace the real terminal records under the sim: the
// recorded conversation, replayed, holds again.
TEST_F(Sim, ARecordedTraceReplaysAsARegressionTest) {
    const std::string trace = (m_dir / "field.trace").string();
    // The first run is the recording: the last argument names the trace file, which is looked for
    // under that name in the test's directory.
    const auto [host, recorded] =
        example_host_against(m_dir, TP_SOURCE_DIR "/docs/examples/host_example.sim", "field.trace");
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    // A missing trace skips the test and does not fail it. The run itself has been checked above,
    // so this is reached only after a good conversation.
    if (!fs::exists(trace)) {
        GTEST_SKIP() << "this touchpanel writes no conversation trace (TOUCHPANEL_TRACE)";
    }
    // From here on the recorded trace takes the place of the stored one: it is converted, saved as
    // a script and played against a fresh run of the example host.
    const Finished converted = run({"--from-trace", trace});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const auto [host_again, replay] =
        example_host_against(m_dir, script(converted.out, "replay.sim").string());
    EXPECT_EQ(host_again.status, 0) << host_again.err;
    // The converted script is added to the message, because the line numbers in the report refer
    // to it and the file is not part of the source tree.
    EXPECT_EQ(replay.status, 0) << replay.err << "\n" << converted.out;
}

TEST_F(Sim, TheAuxLinkCarriesAnOutsideDevicesLines) {
    // The outside device is a shell process that writes to this link; the script itself sends
    // nothing to the auxiliary port.
    const std::string link = (m_dir / "aux.tty").string();
    Process simulation(
        {sim, "--aux-link", link,
         script("send-host \"SCR0\"\nexpect-screen 11 \"Welcome.\"\nexpect-host \"DOOR-OPN\"\n"
                "expect-screen 1 \"DOOR-OPN\"\n")
             .string()},
        m_dir, "sim");
    // The device looks for the link up to 300 times, 0.1 seconds apart, so for about 30 seconds,
    // then waits one second more and writes one line ended by CR. The path goes into the shell
    // text without quotes, so the directory's name must hold no blanks.
    const std::string device = "for i in $(seq 300); do [ -e " + link +
                               " ] && break; sleep 0.1; done; sleep 1; "
                               "printf 'DOOR-OPN\\r' >" +
                               link;
    Process writer({"/bin/sh", "-c", device}, m_dir, "device");
    // The writer ends by itself once the line is out. The sim ends later, when the line has been
    // passed to the host and shown on row 1.
    EXPECT_EQ(writer.wait().status, 0);
    const Finished done = simulation.wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

} // namespace
