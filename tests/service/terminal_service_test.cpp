// The terminal's unit as shipped, under a real systemd: a conversation
// through it, the journal it writes, the restart after a fault, the stop,
// and the hardening in force while it all works.

#include "tests/service/kiosk.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tp::service {
namespace {

class TerminalService : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        kiosk = std::make_unique<Kiosk>();
        kiosk->install();
    }

    bool screen_shown(const std::string& name) {
        return kiosk->console().wait_for([&](const test::Screen& rows) {
            return rows.size() >= 25 && rows[24].ends_with(" " + name);
        });
    }

    std::unique_ptr<Kiosk> kiosk;
};

TEST_F(TerminalService, ServesScreensAndTheKeypadAndStopsCleanly) {
    const std::string host_before = kiosk->host().settings();
    const std::string auxiliary_before = kiosk->auxiliary().settings();
    kiosk->start_terminal();
    ASSERT_TRUE(kiosk->wait_ports_open()) << kiosk->journal("");
    EXPECT_FALSE(kiosk->console_cooked()) << "the terminal set its keyboard up";

    // A machine without chvt starts the terminal without a word about it.
    EXPECT_EQ(kiosk->journal("").find("chvt"), std::string::npos) << kiosk->journal("");

    kiosk->host().write("SCR4\r");
    ASSERT_TRUE(screen_shown("SCR4")) << kiosk->console().dump() << kiosk->journal("");
    EXPECT_NE(kiosk->console().dump().find("SCREEN 4"), std::string::npos);
    // After a screen the terminal takes one more host line: back to idle.
    // It is sent once the screen's program has ended, since what arrives
    // while a screen runs is lost.
    ASSERT_TRUE(kiosk->wait_idle());
    kiosk->host().write("SCR0\r");
    ASSERT_TRUE(screen_shown("SCR0")) << kiosk->console().dump();
    // What the host sends while a screen runs is lost, as on the real line.
    ASSERT_TRUE(kiosk->wait_idle());

    kiosk->host().write("SCR1\rTOUCH A KEY\r");
    ASSERT_TRUE(screen_shown("SCR1")) << kiosk->console().dump();
    kiosk->touch("0");
    kiosk->touch("T 060 012");
    EXPECT_TRUE(kiosk->host().read_until("5\r"))
        << kiosk->host().received() << kiosk->console().dump() << kiosk->journal("")
        << kiosk->journal("", "pointd.service")
        << kiosk
               ->run("ls -li /run/touchpanel; ls -l /proc/$(systemctl show -P MainPID "
                     "touchpanel@tty7)/fd; cat /proc/$(systemctl show -P MainPID "
                     "touchpanel@tty7)/stack /proc/$(systemctl show -P MainPID "
                     "touchpanel@tty7)/wchan")
               .text;

    kiosk->host().write("SCR0\r");
    ASSERT_TRUE(screen_shown("SCR0")) << kiosk->console().dump();
    ASSERT_TRUE(kiosk->wait_idle());

    kiosk->auxiliary().write("MESSAGE1\r");
    EXPECT_TRUE(kiosk->host().read_until("MESSAGE1\r")) << kiosk->host().received();

    // systemd knows it is ready and what it does.
    const std::string serving =
        "serving host /run/tp-test/host and auxiliary /run/tp-test/auxiliary";
    EXPECT_EQ(kiosk->property("StatusText"), serving);
    EXPECT_NE(kiosk->run(std::string("systemctl status --no-pager ") + terminal_unit)
                  .text.find("Status: \"" + serving + "\""),
              std::string::npos);

    // The system-call filter is in force in the serving terminal.
    const std::string status = kiosk->main_status();
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;

    kiosk->must(std::string("systemctl stop ") + terminal_unit);
    EXPECT_EQ(kiosk->property("ActiveState"), "inactive");
    EXPECT_EQ(kiosk->property("Result"), "success");
    EXPECT_EQ(kiosk->property("ExecMainStatus"), "0");
    EXPECT_TRUE(kiosk->wait_for_journal("-p info..info",
                                        "stopped by a terminate request (SIGTERM or SIGHUP)"))
        << kiosk->journal("");
    EXPECT_TRUE(kiosk->console_cooked());
    EXPECT_EQ(kiosk->console().modes(), Tmux::fresh_modes);
    EXPECT_EQ(kiosk->host().settings(), host_before);
    EXPECT_EQ(kiosk->auxiliary().settings(), auxiliary_before);
}

// An unplugged host adapter (its pseudo-terminal closed): the fault's line
// at priority err with the fields a fleet searches and the catalog's
// explanation, the status while the stop waits, and the start line at its
// priority.
TEST_F(TerminalService, AnUnplugIsInTheJournalWithItsFieldsAndExplanation) {
    kiosk->start_terminal({{"TOUCHPANEL_STOP_WAIT", "60"}});
    ASSERT_TRUE(kiosk->wait_ports_open()) << kiosk->journal("");
    kiosk->unplug_host();
    const std::string fault = "ERROR 57 AT LINE 101: host port TOUCHPANEL_COM1=/run/tp-test/host "
                              "hung up or failed";
    ASSERT_TRUE(kiosk->wait_for_journal("-p err", fault)) << kiosk->journal("");
    EXPECT_TRUE(kiosk->wait_for_property(
        "StatusText", "stopped: ERROR 57 AT LINE 101, waiting 60 s or for a key"))
        << kiosk->property("StatusText");

    const std::string found =
        kiosk->run("journalctl --no-pager -o verbose TOUCHPANEL_FAULT=57").text;
    for (const char* field :
         {"PRIORITY=3", "TOUCHPANEL_LINE=101", "TOUCHPANEL_PORT=TOUCHPANEL_COM1",
          "TOUCHPANEL_PORT_PATH=/run/tp-test/host", "MESSAGE_ID=6806f2b3af89401ea594e68faea29031",
          "_SYSTEMD_UNIT=touchpanel@tty7.service"}) {
        EXPECT_NE(found.find(field), std::string::npos) << field << "\n" << found;
    }
    const std::string explained = kiosk->journal("-x -p err");
    EXPECT_NE(explained.find("The port TOUCHPANEL_COM1 (/run/tp-test/host) hung up or failed"),
              std::string::npos)
        << explained;

    EXPECT_NE(kiosk->journal("-p info..info -o verbose").find("MESSAGE=touchpanel 1.0.0 starting"),
              std::string::npos);
    // A stop in the stop's wait ends it at once too.
    kiosk->must(std::string("systemctl stop ") + terminal_unit);
    EXPECT_EQ(kiosk->property("Result"), "success");
}

// With a short stop wait the stop ends by itself, Restart=always brings the
// terminal back, and it serves again once the port is back.
TEST_F(TerminalService, RestartBringsTheTerminalBackOnceThePortIsBack) {
    kiosk->start_terminal({{"TOUCHPANEL_STOP_WAIT", "1"}});
    ASSERT_TRUE(kiosk->wait_ports_open()) << kiosk->journal("");
    kiosk->unplug_host();
    ASSERT_TRUE(kiosk->wait_for_journal("-p err", "ERROR 57 AT LINE 101")) << kiosk->journal("");
    // Started again while the port is away: it cannot open it.
    ASSERT_TRUE(kiosk->wait_for_journal("-p err", "ERROR 68 AT LINE 22", 20s))
        << kiosk->journal("");
    kiosk->replace_host_port();
    ASSERT_TRUE(kiosk->wait_for_property(
        "StatusText", "serving host /run/tp-test/host and auxiliary /run/tp-test/auxiliary", 20s))
        << kiosk->journal("");
    EXPECT_GE(std::stoi(kiosk->property("NRestarts")), 2);
    ASSERT_TRUE(kiosk->wait_ports_open());
    kiosk->host().write("SCR4\r");
    EXPECT_TRUE(screen_shown("SCR4")) << kiosk->console().dump();
}

// A kiosk whose touchscreen is late: pointd writes POINT without one, so
// the terminal comes up; pointd waits for the device under its own filter
// instead of exiting and restarting.
TEST_F(TerminalService, ComesUpWhileTheTouchscreenIsLate) {
    kiosk->start_terminal({}, Kiosk::PointWriter::none);
    ASSERT_TRUE(kiosk->wait_for_property("ActiveState", "active")) << kiosk->journal("");
    ASSERT_TRUE(kiosk->wait_ports_open()) << kiosk->journal("");
    EXPECT_TRUE(kiosk->wait_for_property(
        "StatusText", "waiting for a touchscreen, reporting \"0\" to /run/touchpanel/POINT",
        e2e::deadline, "pointd.service"))
        << kiosk->property("StatusText", "pointd.service");
    const std::string status = kiosk->main_status("pointd.service");
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;
    // Longer than pointd's RestartSec: a pointd that gave up would have
    // been started again by now.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(kiosk->property("NRestarts", "pointd.service"), "0")
        << kiosk->journal("", "pointd.service");
    EXPECT_EQ(kiosk->property("ActiveState", "pointd.service"), "active");
}

// The whole chain as a kiosk has it: pointd's unit (on its scripted
// device, a finger held on the key "5") writes POINT, and the prompt the
// host asks for is answered with that key.
TEST_F(TerminalService, APromptIsAnsweredThroughPointdsUnit) {
    // Columns 1-80 over X 0-799, rows 1-25 over Y 0-499: (595, 230) is
    // column 60, row 12, the key "5".
    test::write_file(kiosk->container().share() + "/panel.ev",
                     "name Scripted panel\nabs ABS_X 0 799\nabs ABS_Y 0 499\nkey BTN_TOUCH\n"
                     "EV_KEY BTN_TOUCH 1\nEV_ABS ABS_X 595\nEV_ABS ABS_Y 230\nEV_SYN SYN_REPORT\n"
                     "wait 60000\n");
    kiosk->start_terminal({{"POINTD_OPTIONS", "--events /run/tp-test/panel.ev"}},
                          Kiosk::PointWriter::none);
    ASSERT_TRUE(kiosk->wait_ports_open())
        << kiosk->journal("") << kiosk->journal("", "pointd.service");
    EXPECT_TRUE(kiosk->wait_for_property(
        "StatusText",
        "writing touch reports of event script /run/tp-test/panel.ev (\"Scripted panel\") to "
        "/run/touchpanel/POINT",
        e2e::deadline, "pointd.service"))
        << kiosk->property("StatusText", "pointd.service");
    kiosk->host().write("SCR1\rTOUCH A KEY\r");
    EXPECT_TRUE(kiosk->host().read_until("5\r"))
        << kiosk->host().received() << kiosk->console().dump()
        << kiosk->journal("", "pointd.service");
}

// Without a writer of POINT the terminal's start waits for one and says so.
TEST_F(TerminalService, StartWaitsForAWriterOfPointAndSaysSo) {
    kiosk->must("systemctl mask pointd.service");
    kiosk->start_terminal({}, Kiosk::PointWriter::none);
    EXPECT_TRUE(
        kiosk->wait_for_property("StatusText", "waiting for a writer of /run/touchpanel/POINT"))
        << kiosk->journal("");
    EXPECT_EQ(kiosk->property("ActiveState"), "activating");
    kiosk->open_point_writer();
    EXPECT_TRUE(kiosk->wait_for_property("ActiveState", "active")) << kiosk->journal("");
}

} // namespace
} // namespace tp::service
