// Faults end to end: a serial port that goes away (its pseudo-terminal
// master closed, as an unplugged adapter looks), the POINT writer that goes
// away, an interpreter that cannot be started, a utility that is missing or
// fails, and a flood on the host port. Each fault gives its report with the
// checkpoint of the step that met it, without hanging or spinning, and the
// terminal then ends as always.

#include "tests/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#include <unistd.h>

namespace tp::e2e {
namespace {

bool screen_shown(const Rig& rig, const std::string& name) {
    return rig.pane.wait_for([&](const Screen& rows) { return rows[24].ends_with(" " + name); });
}

// After a report: the key ends the terminal, which leaves the keyboard as it
// found it.
void expect_clean_end(Rig& rig) {
    EXPECT_TRUE(rig.stays_idle()) << "spins while waiting for the key";
    EXPECT_FALSE(rig.ended());
    ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    EXPECT_EQ(rig.pane.modes(), Tmux::fresh_modes);
    EXPECT_EQ(rig.left_running(), 0);
}

::testing::AssertionResult report_appears(const Rig& rig, int code, int checkpoint) {
    if (!rig.pane.wait_for_text("Hit any key to return to system")) {
        return ::testing::AssertionFailure() << "no stop notice\n" << rig.pane.dump();
    }
    return shows_fault_report(rig.pane.screen(), code, checkpoint);
}

// ---------------------------------------------------------------------------
// A port that goes away.

enum class Port { host, auxiliary };

struct Vanishing {
    const char* name;
    Port port;
    bool screen_held; // the wait is a screen being drawn (POP holds)
    // Brings the terminal into the wait.
    std::function<bool(Rig&)> enter;
    // After the port went away: what makes the terminal read it again (the
    // fault is reported by that read), or nothing when the wait reads it.
    std::function<void(Rig&)> then;
    int checkpoint;
};

// Names the case in test listings.
void PrintTo(const Vanishing& c, std::ostream* out) {
    *out << c.name;
}

bool relayed(Rig& rig) {
    rig.auxiliary.write("ABCDEFGH\r");
    return rig.host.read_until("ABCDEFGH\r") && rig.pane.wait_for_row(1, "ABCDEFGH");
}

bool prompted(Rig& rig) {
    rig.host.write("SCR1\rPROMPT\r");
    return rig.pane.wait_for_row(23, "PROMPT");
}

bool text_waiting(Rig& rig) {
    rig.host.write("SCR3\r");
    return rig.host.read_until("READY\r");
}

bool acknowledge_waiting(Rig& rig) {
    if (!text_waiting(rig) || !rig.wait_blocked()) {
        return false;
    }
    rig.host.write("\x04");
    rig.touch("0");
    return rig.host.read_until("READY\rREADY\r");
}

bool screen_held(Rig& rig) {
    rig.host.write("SCR4\r");
    return rig.wait_for_pop_calls(1) && screen_shown(rig, "SCR4");
}

void key_touched(Rig& rig) {
    rig.touch("0");
    rig.touch("T 005 007");
}
void acknowledged(Rig& rig) {
    rig.touch("T 035 021");
}
void pop_released(Rig& rig) {
    rig.release_pop();
}

class PortVanishes : public ::testing::TestWithParam<Vanishing> {};

TEST_P(PortVanishes, ReportsDeviceErrorAtTheReadThatMeetsIt) {
    const Vanishing& c = GetParam();
    Rig rig;
    rig.use_recording_pop(c.screen_held ? PopMode::draw_and_hold : PopMode::draw);
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    ASSERT_TRUE(c.enter(rig)) << rig.pane.dump() << rig.host.received();
    if (!c.screen_held) {
        ASSERT_TRUE(rig.wait_blocked());
    }
    Pty& gone = c.port == Port::host ? rig.host : rig.auxiliary;
    Pty& other = c.port == Port::host ? rig.auxiliary : rig.host;
    gone.close_master();
    if (c.then) {
        // Nothing reads the port in this wait: no report yet, and no spin.
        EXPECT_TRUE(rig.stays_idle()) << "spins after the port went away";
        EXPECT_EQ(find_row(rig.pane.screen(), "ERROR"), -1) << rig.pane.dump();
        c.then(rig);
    }
    ASSERT_TRUE(report_appears(rig, 57, c.checkpoint));
    expect_clean_end(rig);
    EXPECT_FALSE(other.configured_by_program()) << "the other port was not given back";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PortVanishes,
    ::testing::Values(
        Vanishing{"HostWhileIdle", Port::host, false, [](Rig&) { return true; }, nullptr, 101},
        Vanishing{"AuxiliaryInsideALine", Port::auxiliary, false,
                  [](Rig& rig) {
                      rig.auxiliary.write("ABCD");
                      return true;
                  },
                  nullptr, 100},
        Vanishing{"HostInsideALine", Port::host, false,
                  [](Rig& rig) {
                      rig.host.write("SCR");
                      return true;
                  },
                  nullptr, 101},
        Vanishing{"HostAfterARelay", Port::host, false, relayed, nullptr, 303},
        Vanishing{"HostWhileTheKeypadWaits", Port::host, false, prompted, key_touched, 303},
        Vanishing{"HostDuringText", Port::host, false, text_waiting, nullptr, 401},
        Vanishing{"HostWhileTheAcknowledgeButtonWaits", Port::host, false, acknowledge_waiting,
                  acknowledged, 303},
        Vanishing{"HostWhileAScreenIsDrawn", Port::host, true, screen_held, pop_released, 303}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Faults, ReportAfterARelayContinuesRowOne) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    ASSERT_TRUE(relayed(rig));
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.close_master();
    ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
    EXPECT_EQ(rig.pane.row(1), "ABCDEFGHERROR 57 AT LINE 303");
    EXPECT_EQ(rig.pane.row(2), "");
    EXPECT_TRUE(rig.pane.row(3).starts_with("No RESUME in line 800 of module touchpanel"))
        << rig.pane.dump();
}

struct AuxiliaryGone {
    const char* name;
    // Brings the terminal into the wait, and what it does once the port has
    // gone before the host is tried (nothing: it sleeps on).
    std::function<bool(Rig&)> enter;
    std::function<void(Rig&)> then;
};

void PrintTo(const AuxiliaryGone& c, std::ostream* out) {
    *out << c.name;
}

class AuxiliaryGoes : public ::testing::TestWithParam<AuxiliaryGone> {};

// An auxiliary port that goes away while nothing has arrived (an unplugged
// adapter) stops nothing: a warning on standard error names it, and the host
// is served on. The port is empty from then on, so it is never read again.
TEST_P(AuxiliaryGoes, TheHostIsServedOnAndAWarningNamesIt) {
    const AuxiliaryGone& c = GetParam();
    Rig rig;
    rig.use_recording_pop();
    rig.open_point_writer();
    rig.launch({}, "2>err");
    ASSERT_TRUE(rig.wait_ports_open() && rig.wait_blocked()) << rig.pane.dump();
    ASSERT_TRUE(c.enter(rig)) << rig.pane.dump() << rig.host.received();
    ASSERT_TRUE(rig.wait_blocked());
    rig.auxiliary.close_master();
    EXPECT_TRUE(rig.stays_idle()) << "spins after the port went away";
    if (c.then) {
        c.then(rig);
    }
    const std::string warning =
        "touchpanel: auxiliary port TOUCHPANEL_COM2=" + rig.auxiliary.slave_path() +
        " hung up or failed: an unplugged adapter or a closed line: the "
        "terminal goes on without it";
    for (const auto end = Clock::now() + deadline;
         rig.file("err").find(warning) == std::string::npos && Clock::now() < end;) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(rig.file("err").find(warning), std::string::npos) << rig.file("err");
    const std::size_t shown = rig.pop_calls().size();
    rig.host.write("SCR4\r");
    EXPECT_TRUE(rig.wait_for_pop_calls(shown + 1)) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(find_row(rig.pane.screen(), "ERROR"), -1) << rig.pane.dump();
    EXPECT_FALSE(rig.ended());
    rig.send_signal(SIGTERM);
    ASSERT_TRUE(rig.wait_ended()) << rig.pane.dump();
    EXPECT_EQ(rig.status(), "exit 0");
    EXPECT_EQ(rig.tty_after(), rig.tty_before());
    const std::string err = rig.file("err");
    EXPECT_EQ(err.find(warning), err.rfind(warning)) << "one warning\n" << err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AuxiliaryGoes,
    ::testing::Values(AuxiliaryGone{"WhileIdle", [](Rig&) { return true; }, nullptr},
                      AuxiliaryGone{"WhileTheKeypadWaits", prompted,
                                    [](Rig& rig) {
                                        key_touched(rig);
                                        EXPECT_TRUE(rig.host.read_until("1\r"));
                                    }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// The POINT writer that goes away.

struct WriterGone {
    const char* name;
    std::function<bool(Rig&)> enter;
    int checkpoint;
};

// Names the case in test listings.
void PrintTo(const WriterGone& c, std::ostream* out) {
    *out << c.name;
}

class PointWriterGoes : public ::testing::TestWithParam<WriterGone> {};

TEST_P(PointWriterGoes, ReportsInputPastEndAtTheRead) {
    const WriterGone& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    ASSERT_TRUE(c.enter(rig)) << rig.pane.dump() << rig.host.received();
    ASSERT_TRUE(rig.wait_blocked());
    rig.close_point_writer();
    ASSERT_TRUE(report_appears(rig, 62, c.checkpoint));
    expect_clean_end(rig);
    EXPECT_FALSE(rig.host.configured_by_program());
    EXPECT_FALSE(rig.auxiliary.configured_by_program());
}

INSTANTIATE_TEST_SUITE_P(Faults, PointWriterGoes,
                         ::testing::Values(
                             // The full keypad: the release wait, then the read of the touch.
                             WriterGone{"KeypadReleaseWait", prompted, 205},
                             WriterGone{"KeypadTouch",
                                        [](Rig& rig) {
                                            rig.touch("0");
                                            return prompted(rig);
                                        },
                                        200},
                             // A last report without its line end still counts as a line.
                             WriterGone{"KeypadTouchAfterAnUnendedRelease",
                                        [](Rig& rig) {
                                            rig.open_point_writer();
                                            return ::write(rig.point_writer, "0", 1) == 1 &&
                                                   prompted(rig);
                                        },
                                        200},
                             // The acknowledge button: its release wait, then its touch read.
                             WriterGone{"AcknowledgeReleaseWait",
                                        [](Rig& rig) {
                                            if (!text_waiting(rig) || !rig.wait_blocked()) {
                                                return false;
                                            }
                                            rig.host.write("\x04");
                                            return true;
                                        },
                                        205},
                             WriterGone{"AcknowledgeTouch", acknowledge_waiting, 800}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A read that the device fails: POINT is the terminal's own memory file,
// whose first bytes cannot be read.
TEST(Faults, PointingDeviceReadFailingIsADeviceError) {
    Rig rig;
    ::unlink(rig.point_path.c_str());
    std::filesystem::create_symlink("/proc/self/mem", rig.point_path);
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR1\rPROMPT\r");
    ASSERT_TRUE(report_appears(rig, 57, 205));
    expect_clean_end(rig);
}

// A terminal device as POINT that hangs up reads as its end.
TEST(Faults, TerminalPointingDeviceHangingUpIsItsEnd) {
    Rig rig;
    Pty panel;
    ::unlink(rig.point_path.c_str());
    std::filesystem::create_symlink(panel.slave_path(), rig.point_path);
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    ASSERT_TRUE(prompted(rig)) << rig.pane.dump();
    panel.write("0\r\n");
    ASSERT_TRUE(rig.wait_blocked());
    panel.close_master();
    ASSERT_TRUE(report_appears(rig, 62, 200));
    expect_clean_end(rig);
}

// ---------------------------------------------------------------------------
// The interpreter and the utility.

struct ScreenStart {
    const char* name;
    const char* host_bytes;
    int checkpoint;
};

// Names the case in test listings.
void PrintTo(const ScreenStart& c, std::ostream* out) {
    *out << c.name;
}

class InterpreterMissing : public ::testing::TestWithParam<ScreenStart> {};

TEST_P(InterpreterMissing, ReportsIllegalFunctionCallAtTheScreensCheckpoint) {
    const ScreenStart& c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start({{"COMSPEC", rig.dir.path() + "/no-such-interpreter"}}))
        << rig.pane.dump();
    rig.host.write(c.host_bytes);
    ASSERT_TRUE(report_appears(rig, 5, c.checkpoint));
    expect_clean_end(rig);
}

INSTANTIATE_TEST_SUITE_P(Faults, InterpreterMissing,
                         ::testing::Values(ScreenStart{"Prompt", "SCR1\rPROMPT\r", 400},
                                           ScreenStart{"Scr0", "SCR0\r", 401},
                                           ScreenStart{"Scr2", "SCR2\r", 401},
                                           ScreenStart{"Text", "SCR3\r", 401},
                                           ScreenStart{"Scr4", "SCR4\r", 402},
                                           ScreenStart{"Scr27", "SCR27\r", 402}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

struct BadUtility {
    const char* name;
    // The stand-in utility's script body; empty: no POP on PATH at all.
    const char* script;
};

// Names the case in test listings.
void PrintTo(const BadUtility& c, std::ostream* out) {
    *out << c.name;
}

class UtilityFails : public ::testing::TestWithParam<BadUtility> {};

TEST_P(UtilityFails, TerminalGoesOnAsIfTheScreenWasShown) {
    const BadUtility& c = GetParam();
    Rig rig;
    const std::string log = rig.dir.path() + "/pop.log";
    if (std::string(c.script).empty()) {
        std::filesystem::remove(rig.bin_dir + "/POP");
    } else {
        rig.use_pop_script("printf '%s\\n' \"$*\" >> " + shell_quote(log) + "\n" + c.script);
    }
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    rig.host.write("SCR4\r");
    // The utility was tried (the interpreter says so on the screen when it
    // finds none); only then is the terminal's next wait the one for a line.
    if (std::string(c.script).empty()) {
        ASSERT_TRUE(rig.pane.wait_for_text("POP: not found")) << rig.pane.dump();
    } else {
        ASSERT_TRUE(rig.wait_for_pop_calls(1));
    }
    ASSERT_TRUE(rig.wait_blocked());
    rig.host.write("SCR23\r");
    ASSERT_TRUE(rig.pane.wait_for_text("UNKNOWN CALL FOR SCREENSCR23")) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(find_row(rig.pane.screen(), "ERROR"), -1) << rig.pane.dump();
    EXPECT_FALSE(rig.ended());
}

INSTANTIATE_TEST_SUITE_P(Faults, UtilityFails,
                         ::testing::Values(BadUtility{"Missing", ""},
                                           BadUtility{"ExitsWithAFailure", "exit 3"},
                                           BadUtility{"KilledBySignal", "kill -KILL $$"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// A flood on the host port.

void flood_host(Rig& rig) {
    // 4 MiB: well past anything a queue of 512 bytes needs, so that memory
    // that grows with the flood shows above the noise.
    const std::string block(64 * 1024, 'F');
    for (int i = 0; i < 64; ++i) {
        rig.host.write(block);
    }
}

TEST(Faults, FloodWhileTheKeypadWaitsOverflowsAtTheNextHostRead) {
    Rig rig;
    ASSERT_TRUE(rig.start()) << rig.pane.dump();
    ASSERT_TRUE(prompted(rig)) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    flood_host(rig);
    ASSERT_TRUE(rig.wait_blocked());
    EXPECT_EQ(find_row(rig.pane.screen(), "ERROR"), -1) << rig.pane.dump();
    key_touched(rig);
    ASSERT_TRUE(report_appears(rig, 69, 303));
    EXPECT_TRUE(rig.host.read_until("1\r"));
    expect_clean_end(rig);
}

TEST(Faults, FloodLeavesTheTerminalsMemoryFlat) {
    Rig rig;
    // Freed memory goes straight back under the address sanitizer too, so
    // that what is measured is what the terminal holds.
    ASSERT_TRUE(rig.start({{"ASAN_OPTIONS", "quarantine_size_mb=0"}})) << rig.pane.dump();
    ASSERT_TRUE(prompted(rig)) << rig.pane.dump();
    ASSERT_TRUE(rig.wait_blocked());
    const long before = rig.resident_kib();
    flood_host(rig);
    // The writes could only finish as the terminal's wait took the bytes.
    ASSERT_TRUE(rig.wait_blocked());
    const long after = rig.resident_kib();
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's allocator keeps its own caches and shadow pages for
    // the port's read buffers; what must not show is growth with the flood.
    constexpr long allowed_kib = 3072;
#else
    constexpr long allowed_kib = 1024;
#endif
    EXPECT_LT(after - before, allowed_kib)
        << "resident " << before << " KiB before the flood, " << after << " after";
}

// ---------------------------------------------------------------------------
// Running out of descriptors.

// With each of these limits on open descriptors some channel cannot be
// opened: a device that is there but finds no descriptor left is out of
// memory (7), never a missing POINT (53) or port (68).
TEST(Faults, NoDescriptorLeftIsOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' runtime needs descriptors of its own (its memory checks
    // open pipes) and reports false errors without them.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    for (const int limit : {4, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        Rig rig;
        // Standard error to a file before the limit (the shell needs a
        // descriptor of its own to redirect).
        rig.shell_setup = "exec 2>err; ulimit -n " + std::to_string(limit);
        rig.open_point_writer();
        rig.launch();
        ASSERT_TRUE(rig.pane.wait_for_text("Hit any key to return to system")) << rig.pane.dump();
        const Screen rows = rig.pane.screen();
        EXPECT_TRUE(shows_fault_report(rows, 7, 20) || shows_fault_report(rows, 7, 21) ||
                    shows_fault_report(rows, 7, 22))
            << rig.pane.dump();
        // The diagnostic says why, after the device's name.
        const std::string err = rig.file("err");
        EXPECT_TRUE(std::regex_search(
            err,
            std::regex(R"(touchpanel: ERROR 7 AT LINE 2[012]: (POINT|host port|auxiliary port))"
                       R"( \S+ [a-z][^\n]*\n)")))
            << err;
        ASSERT_TRUE(rig.press_key_until_ended()) << rig.pane.dump();
        EXPECT_EQ(rig.status(), "exit 0");
        EXPECT_EQ(rig.tty_after(), rig.tty_before());
    }
}

} // namespace
} // namespace tp::e2e
