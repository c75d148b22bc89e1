// The terminal started for real: start-up faults, the relay, the break key
// and a redirected console.

#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace tp::e2e {
namespace {

const std::regex notice_800(
    R"(No RESUME in line 800 of module touchpanel at address [0-9A-F]{4}:[0-9A-F]{4})");

struct StartUpFault {
    const char* name;
    bool point;
    bool auxiliary;
    bool host;
    const char* report;
};

class StartUpFaults : public ::testing::TestWithParam<StartUpFault> {};

TEST_P(StartUpFaults, ReportTheChannelThatFailedAndWaitForAKey) {
    const StartUpFault& c = GetParam();
    Rig rig;
    Tmux tmux;
    auto env = rig.environment();
    if (!c.point) {
        ::unlink(rig.point_path.c_str());
    } else {
        rig.open_point_writer();
    }
    if (!c.auxiliary) {
        env["TOUCHPANEL_COM2"] = rig.dir.path() + "/no-such-port";
    }
    if (!c.host) {
        env["TOUCHPANEL_COM1"] = rig.dir.path() + "/no-such-port";
    }
    tmux.start(shell_quote(program_dir() + "/touchpanel"), rig.dir.path(), env);
    ASSERT_TRUE(tmux.wait_for_text("Hit any key to return to system")) << tmux.dump();
    const auto rows = tmux.screen();
    // capture-pane cuts trailing blanks, the report's own among them.
    EXPECT_EQ(rows[0], std::string(c.report).substr(0, std::string(c.report).size() - 1)) << tmux.dump();
    EXPECT_EQ(rows[1], "");
    EXPECT_TRUE(std::regex_match(rows[2], notice_800)) << rows[2];
    EXPECT_EQ(rows[3], "");
    EXPECT_EQ(rows[4], "Hit any key to return to system");
    EXPECT_FALSE(tmux.dead());
    tmux.send_keys({"x"});
    ASSERT_TRUE(tmux.wait_for_exit()) << tmux.dump();
    EXPECT_EQ(tmux.exit_status(), 0);
    // A port that was opened has its earlier settings back.
    EXPECT_FALSE(rig.auxiliary.configured_by_program());
    EXPECT_FALSE(rig.host.configured_by_program());
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, StartUpFaults,
    ::testing::Values(StartUpFault{"NoPointingDevice", false, true, true, "ERROR 53 AT LINE 20 "},
                      StartUpFault{"NoAuxiliaryPort", true, false, true, "ERROR 68 AT LINE 21 "},
                      StartUpFault{"NoHostPort", true, true, false, "ERROR 68 AT LINE 22 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Terminal, RelaysAuxiliaryMessagesToTheHostAndRowOne) {
    Rig rig;
    Tmux tmux;
    ASSERT_TRUE(rig.start_terminal(tmux)) << tmux.dump();
    rig.auxiliary.write("ABCDEFGH\r");
    ASSERT_TRUE(rig.host.read_until("ABCDEFGH\r")) << rig.host.received();
    ASSERT_TRUE(tmux.wait_for([](const auto& rows) { return rows[0] == "ABCDEFGH"; })) << tmux.dump();
    EXPECT_EQ(tmux.cursor(), (std::pair{1, 9}));
    // Seven and nine characters are dropped without a trace.
    rig.host.write("SCR12\r");
    rig.auxiliary.write("SEVEN77\rNINE99999\rZYXWVUTS\r");
    ASSERT_TRUE(rig.host.read_until("ZYXWVUTS\r")) << rig.host.received();
    EXPECT_EQ(rig.host.received(), "ABCDEFGH\rZYXWVUTS\r");
    tmux.send_keys({"C-c"});
    ASSERT_TRUE(tmux.wait_for_text("Hit any key")) << tmux.dump();
    tmux.send_keys({"q"});
    ASSERT_TRUE(tmux.wait_for_exit());
    EXPECT_EQ(tmux.exit_status(), 0);
}

TEST(Terminal, BreakKeyWhileWaitingForAHostLineStopsAtTheCursor) {
    Rig rig;
    Tmux tmux;
    ASSERT_TRUE(rig.start_terminal(tmux)) << tmux.dump();
    rig.auxiliary.write("MESSAGE1\r");
    ASSERT_TRUE(rig.host.read_until("MESSAGE1\r"));
    ASSERT_TRUE(tmux.wait_for_text("MESSAGE1"));
    tmux.send_keys({"C-c"});
    ASSERT_TRUE(tmux.wait_for_text("Hit any key to return to system")) << tmux.dump();
    EXPECT_EQ(tmux.row(1), "MESSAGE1*Break*");
    EXPECT_EQ(tmux.row(2), "Hit any key to return to system");
    EXPECT_FALSE(tmux.dead());
    tmux.send_keys({"Space"});
    ASSERT_TRUE(tmux.wait_for_exit());
    EXPECT_EQ(tmux.exit_status(), 0);
}

TEST(Terminal, RedirectedConsoleStopsWithoutWaitingForAKey) {
    Rig rig;
    ::unlink(rig.point_path.c_str());
    std::string command = "cd " + shell_quote(rig.dir.path()) + " && env";
    for (const auto& [name, value] : rig.environment()) {
        command += " " + shell_quote(name + "=" + value);
    }
    command += " " + shell_quote(program_dir() + "/touchpanel") + " </dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(output.find("ERROR 53 AT LINE 20"), std::string::npos) << output;
    EXPECT_NE(output.find("No RESUME in line 800"), std::string::npos) << output;
    EXPECT_EQ(output.find("Hit any key"), std::string::npos) << output;
}

} // namespace
} // namespace tp::e2e
