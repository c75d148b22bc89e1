#pragma once
// What the sim's end-to-end tests share: the real touchpanel-sim (and the
// example host application) run headless as separate processes with their
// output in files, a fixture with a private TMPDIR that must be empty
// afterwards, and the example host against the sim with a script.

#include "tp/unique_fd.hpp"
#include "tp_test/child.hpp"
#include "tp_test/files.hpp"
#include "tp_test/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tp::sim_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
    int status = -1; // exit status, -1 when it hung and was killed
    std::string out;
    std::string err;
};

class Process {
  public:
    Process(const std::vector<std::string>& argv, const fs::path& dir, const std::string& name)
        : m_out(dir / (name + ".out")), m_err(dir / (name + ".err")), m_child([&] {
              const tp::UniqueFd out(
                  ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
              const tp::UniqueFd err(
                  ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
              // No terminal: the run is headless.
              return tp::test::Child({.argv = argv,
                                      .environment = tp::test::edited_environment(
                                          {"TMPDIR=" + (dir / "tmp").string()}),
                                      .cwd = dir.string(),
                                      .stdout_fd = out.get(),
                                      .stderr_fd = err.get(),
                                      .group = tp::test::ProcessGroup::its_own});
          }()) {}

    Finished wait(std::chrono::seconds limit = 90s) {
        Finished done;
        const auto status = m_child.wait_for(limit);
        if (!status) {
            m_child.kill_and_reap();
        } else {
            done.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
        }
        done.out = tp::test::read_file_or_empty(m_out);
        done.err = tp::test::read_file_or_empty(m_err);
        return done;
    }

  private:
    fs::path m_out;
    fs::path m_err;
    tp::test::Child m_child;
};

inline const std::string sim = TP_BIN_DIR "/touchpanel-sim";

class Sim : public ::testing::Test {
  protected:
    tp::test::TempDir m_temp;
    fs::path m_dir;

    void SetUp() override {
        m_dir = m_temp.path();
        fs::create_directory(m_dir / "tmp");
    }
    void TearDown() override {
        EXPECT_TRUE(fs::is_empty(m_dir / "tmp")) << "the sim left its work directory behind";
    }

    fs::path script(const std::string& text, const std::string& name = "script.sim") const {
        tp::test::write_file(m_dir / name, text);
        return m_dir / name;
    }

    Finished run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> argv{sim};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return Process(argv, m_dir, "sim").wait();
    }
};

// Runs the example host application against the sim with `script`; the
// host's and the sim's outcomes.
inline std::pair<Finished, Finished>
example_host_against(const fs::path& dir, const std::string& script, const std::string& trace = "",
                     const std::vector<std::string>& options = {}) {
    const std::string link = (dir / "host.tty").string();
    std::vector<std::string> sim_argv{sim, "--host-link", link};
    sim_argv.insert(sim_argv.end(), options.begin(), options.end());
    sim_argv.push_back(script);
    if (!trace.empty()) {
        sim_argv.insert(sim_argv.begin(), {"/usr/bin/env", "TOUCHPANEL_TRACE=" + trace});
    }
    Process simulation(sim_argv, dir, "sim");
    Process host({"/usr/bin/python3", TP_SOURCE_DIR "/docs/examples/host_example.py", link}, dir,
                 "host");
    Finished host_done = host.wait();
    return {host_done, simulation.wait()};
}

} // namespace tp::sim_test
