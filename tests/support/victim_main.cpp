// tp_test_support_victim REPORT: stands for a test process that ctest's
// timeout is about to kill. It makes what a test makes with the support
// library (a temporary directory, a child, a tmux pane whose command starts
// a tmux server of its own, as the demo does), writes into REPORT what the
// clean-up test must find gone ("pid N" and "path P" lines, then "ready"),
// and waits to be killed.

#include "tp_test/child.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"
#include "tp_test/tmux_pane.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    if (argc != 2) {
        std::fputs("usage: tp_test_support_victim REPORT\n", stderr);
        return 2;
    }
    const std::string report = argv[1];
    tp::test::TempDir dir;
    tp::test::write_file(dir.file("kept"), "a file of the test");
    tp::test::Child child({.argv = {"sleep", "1000"}});
    tp::test::TmuxPane pane;
    const std::string started = dir.file("inner-started");
    // A server that is no child of the pane's shell: it leaves the process
    // tree, as a daemon does.
    pane.run("tmux -f /dev/null -L inner new-session -d 'exec sleep 1000' && "
             "tmux -L inner display-message -p '#{pid}' > " +
             tp::test::shell_quote(started) + "; exec sleep 1000");
    std::string inner_pid;
    for (int i = 0; i < 2000 && inner_pid.empty(); ++i) {
        inner_pid = tp::test::read_file_or_empty(started);
        std::this_thread::sleep_for(10ms);
    }
    std::string text;
    text += "pid " + std::to_string(child.pid()) + "\n";
    text += "pid " + pane.format("#{pid}") + "\n";      // the server
    text += "pid " + pane.format("#{pane_pid}") + "\n"; // what runs in the pane
    while (!inner_pid.empty() && inner_pid.back() == '\n') {
        inner_pid.pop_back();
    }
    text += "pid " + (inner_pid.empty() ? "none" : inner_pid) + "\n"; // the server the pane started
    text += "pid " + std::to_string(pane.guard().pid()) + "\n";
    text += "path " + dir.path() + "\n";
    text += "path " + pane.directory() + "\n";
    text += "path " + tp::test::run_folder() + "\n";
    text += "ready\n";
    tp::test::write_file(report + ".part", text);
    std::rename((report + ".part").c_str(), report.c_str());
    // Bounded, so that a broken clean-up test leaves nothing for long.
    std::this_thread::sleep_for(120s);
    return 1;
}
