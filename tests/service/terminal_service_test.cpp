// The terminal's unit as shipped, under a real systemd: a conversation
// through it, the journal it writes, the restart after a fault, the stop,
// and the hardening in force while it all works.

#include "kiosk.hpp"

#include <gtest/gtest.h>

namespace tp::service {
namespace {

class TerminalService : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string reason = Container::unavailable(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
        kiosk = std::make_unique<Kiosk>();
        kiosk->install();
    }

    bool screen_shown(const std::string& name) {
        return kiosk->console().wait_for(
            [&](const test::Screen& rows) { return rows.size() >= 25 && rows[24].ends_with(" " + name); });
    }

    std::unique_ptr<Kiosk> kiosk;
};

TEST_F(TerminalService, ServesScreensAndTheKeypadAndStopsCleanly) {
    const std::string host_before = kiosk->host().settings();
    const std::string auxiliary_before = kiosk->auxiliary().settings();
    kiosk->start_terminal();
    ASSERT_TRUE(kiosk->wait_ports_open()) << kiosk->journal("");

    kiosk->host().write("SCR4\r");
    ASSERT_TRUE(screen_shown("SCR4")) << kiosk->console().dump() << kiosk->journal("")
;
    EXPECT_NE(kiosk->console().dump().find("SCREEN 4"), std::string::npos);
    // After a screen the terminal takes one more host line: back to idle.
    kiosk->host().write("SCR0\r");
    ASSERT_TRUE(screen_shown("SCR0")) << kiosk->console().dump();

    kiosk->host().write("SCR1\rTOUCH A KEY\r");
    ASSERT_TRUE(screen_shown("SCR1")) << kiosk->console().dump();
    kiosk->touch("0");
    kiosk->touch("T 060 012");
    EXPECT_TRUE(kiosk->host().read_until("5\r"))
        << kiosk->host().received() << kiosk->console().dump() << kiosk->journal("")
        << kiosk->journal("", "pointd.service")
        << kiosk->run("ls -li /run/touchpanel; ls -l /proc/$(systemctl show -P MainPID touchpanel@tty7)/fd; cat /proc/$(systemctl show -P MainPID touchpanel@tty7)/stack /proc/$(systemctl show -P MainPID touchpanel@tty7)/wchan").text;

    kiosk->host().write("SCR0\r");
    ASSERT_TRUE(screen_shown("SCR0")) << kiosk->console().dump();

    kiosk->auxiliary().write("MESSAGE1\r");
    EXPECT_TRUE(kiosk->host().read_until("MESSAGE1\r")) << kiosk->host().received();

    // The system-call filter is in force in the serving terminal.
    const std::string status = kiosk->main_status();
    EXPECT_NE(status.find("Seccomp:\t2"), std::string::npos) << status;

    kiosk->must(std::string("systemctl stop ") + terminal_unit);
    EXPECT_EQ(kiosk->property("ActiveState"), "inactive");
    EXPECT_EQ(kiosk->property("Result"), "success");
    EXPECT_EQ(kiosk->property("ExecMainStatus"), "0");
    EXPECT_EQ(kiosk->host().settings(), host_before);
    EXPECT_EQ(kiosk->auxiliary().settings(), auxiliary_before);
}

} // namespace
} // namespace tp::service
