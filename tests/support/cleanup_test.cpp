// What a test leaves when ctest's timeout kills it: nothing. The victim
// program makes a temporary directory, a child and a tmux pane that starts a
// tmux server of its own; this test kills it the way ctest does (SIGSTOP,
// then SIGKILL to the process and every process below it) and waits for all
// it made to go.

#include "tp_test/child.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace tp::test {
namespace {

using Clock = std::chrono::steady_clock;

// The parent of `pid` and whether it has ended (gone, or a zombie nobody
// has reaped yet), from /proc.
struct ProcessState {
    bool running = false;
    pid_t parent = 0;
};

ProcessState state_of(pid_t pid) {
    const std::string stat = read_file_or_empty("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) {
        return {};
    }
    std::istringstream fields(stat.substr(close_paren + 1));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    return {state != "Z" && state != "X", static_cast<pid_t>(parent)};
}

// `root` and every process below it, parents first.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const auto pid = static_cast<pid_t>(std::stol(name));
            if (state_of(pid).parent == tree[i]) {
                tree.push_back(pid);
            }
        }
    }
    return tree;
}

// What ctest does at a test's timeout.
void kill_like_ctest(pid_t test) {
    const std::vector<pid_t> tree = process_tree(test);
    for (const pid_t pid : tree) {
        ::kill(pid, SIGSTOP);
    }
    for (const pid_t pid : tree) {
        ::kill(pid, SIGKILL);
    }
}

struct Report {
    std::vector<pid_t> pids;
    std::vector<std::string> paths;
};

Report parse(const std::string& text) {
    Report report;
    std::istringstream lines(text);
    std::string kind;
    std::string value;
    while (lines >> kind) {
        if (kind == "ready") {
            break;
        }
        lines >> value;
        if (kind == "pid") {
            report.pids.push_back(static_cast<pid_t>(std::atol(value.c_str())));
        } else {
            report.paths.push_back(value);
        }
    }
    return report;
}

TEST(Cleanup, NothingOfATestKilledByTheTimeoutIsLeft) {
    if (!TmuxPane::available()) {
        GTEST_SKIP() << "tmux is not installed; the victim runs a pane";
    }
    const TempDir work;
    const std::string report_path = work.file("report");
    Child victim({.argv = {TP_SUPPORT_VICTIM, report_path}});
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!file_exists(report_path) && !victim.ended() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(file_exists(report_path)) << "the victim did not set itself up";
    const Report report = parse(read_file(report_path));
    ASSERT_EQ(report.pids.size(), 5u) << read_file(report_path);
    ASSERT_EQ(report.paths.size(), 3u) << read_file(report_path);
    for (const pid_t pid : report.pids) {
        ASSERT_GT(pid, 0) << read_file(report_path);
        ASSERT_TRUE(state_of(pid).running) << "process " << pid << " of the victim is not running";
    }
    for (const std::string& path : report.paths) {
        ASSERT_TRUE(file_exists(path)) << path;
    }

    kill_like_ctest(victim.pid());
    victim.kill_and_reap();

    std::vector<std::string> left;
    while (Clock::now() < deadline) {
        left.clear();
        for (const pid_t pid : report.pids) {
            if (state_of(pid).running) {
                left.push_back("process " + std::to_string(pid));
            }
        }
        for (const std::string& path : report.paths) {
            if (file_exists(path)) {
                left.push_back(path);
            }
        }
        if (left.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string listed;
    for (const std::string& thing : left) {
        listed += thing + "\n";
    }
    EXPECT_TRUE(left.empty()) << "left behind:\n" << listed;
}

} // namespace
} // namespace tp::test
