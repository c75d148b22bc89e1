// The real program as an attacker and an unlucky operator meet it: many
// installers at once on one drive root, a root held by another installer or
// replaced by a link while the installer waits for it, a root that cannot be
// held, a "config.sys" that links out of the root, leftovers of installers
// that were killed, and kills at any moment of an installation.

#include "tests/drvsetup/drvsetup_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace drvsetup_test {
namespace {

using Files = std::map<std::string, std::string>;

constexpr const char* drive_c = "C:\\COMMAND.COM";

std::string line_for(const std::string& name) {
    return "device=" + name + "\r\n";
}

// The lines of a "config.sys" after its first `head` bytes; empty when the
// rest is not made of whole lines.
std::optional<std::multiset<std::string>> lines_after(const std::string& text, std::size_t head) {
    std::multiset<std::string> lines;
    std::size_t at = head;
    while (at < text.size()) {
        const auto end = text.find("\r\n", at);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        lines.insert(text.substr(at, end + 2 - at));
        at = end + 2;
    }
    return lines;
}

// The process id in ".drvsetup-PID-N.tmp", or -1 for any other name.
pid_t temporary_owner(const std::string& name) {
    unsigned long pid = 0;
    unsigned long n = 0;
    char tail[8] = {};
    if (std::sscanf(name.c_str(), ".drvsetup-%lu-%lu%7s", &pid, &n, tail) == 3 &&
        std::string(tail) == ".tmp") {
        return static_cast<pid_t>(pid);
    }
    return -1;
}

// A process id that no process has now.
pid_t ended_process() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(0);
    }
    ::waitpid(pid, nullptr, 0);
    return pid;
}

struct Work {
    TempDir dir;
    std::string root = dir.make_dir("C");
    Environment env{{"COMSPEC", drive_c}, {"DRVSETUP_DRIVE_C", root}};

    Work() { write_file(dir / "msg.txt", numbered_messages()); }
};

// Twenty installers at once, each with its driver, on one root. Each must
// find "config.sys" as the one before it left it: every line whole, none
// lost, none doubled; the failing ones take back nothing but their own.
TEST(Concurrent, RunsKeepEveryLineOfEverySuccessfulRun) {
    constexpr int runs = 20;
    for (const bool with_failures : {false, true}) {
        Work work;
        const std::string before = "files=20\r\n\x1a";
        write_file(work.root + "/config.sys", before);
        std::vector<std::string> names;
        for (int i = 0; i < runs; ++i) {
            names.push_back("drv" + std::to_string(i) + ".sys");
            write_file(work.dir / names.back(), driver_image(2000 + static_cast<std::size_t>(i)));
            if (with_failures && i % 2 == 1) {
                // Its name in the root is taken by a read-only file: exit 13,
                // after "config.sys" was opened and room taken for the line.
                write_file(work.root + "/" + names.back(), "read-only");
                ASSERT_EQ(::chmod((work.root + "/" + names.back()).c_str(), 0444), 0);
            }
        }
        std::vector<std::unique_ptr<Child>> children;
        for (const std::string& name : names) {
            children.push_back(std::make_unique<Child>(std::vector<std::string>{"msg.txt", name},
                                                       work.env, InputKind::pipe, work.dir.path()));
        }
        for (auto& child : children) {
            child->close_input(); // the end of input is Enter: all go at once
        }
        std::multiset<std::string> expected;
        for (int i = 0; i < runs; ++i) {
            const Outcome outcome = children[static_cast<std::size_t>(i)]->wait();
            const bool fails = with_failures && i % 2 == 1;
            EXPECT_TRUE(outcome.exited) << names[static_cast<std::size_t>(i)];
            EXPECT_EQ(outcome.code, fails ? 13 : 1) << names[static_cast<std::size_t>(i)];
            if (!fails) {
                expected.insert(line_for(names[static_cast<std::size_t>(i)]));
            }
        }
        const Files root = dir_contents(work.root);
        const std::string config = root.at("config.sys");
        ASSERT_TRUE(config.starts_with("files=20\r\n")) << config;
        EXPECT_EQ(lines_after(config, 10), expected)
            << (with_failures ? "with" : "without") << " failing runs: " << config;
        EXPECT_EQ(config.find('\0'), std::string::npos);
        for (int i = 0; i < runs; ++i) {
            const bool fails = with_failures && i % 2 == 1;
            EXPECT_EQ(root.at(names[static_cast<std::size_t>(i)]),
                      fails ? "read-only" : driver_image(2000 + static_cast<std::size_t>(i)));
        }
        EXPECT_EQ(root.size(), static_cast<std::size_t>(runs) + 1) << "no file left besides";
    }
}

// A "config.sys" that links elsewhere, by a symbolic link or by a second
// name of the file itself, would have root append a line of the caller's
// choosing to whatever it names.
TEST(Attacked, AConfigSysLinkingOutOfTheRootIsRefused) {
    const std::pair<const char*, int (*)(const char*, const char*)> links[] = {
        {"a symbolic link", ::symlink}, {"a hard link", ::link}};
    for (const auto& [how, make_link] : links) {
        for (const char* spelling : {"CONFIG.SYS", "config.sys"}) {
            Work work;
            const std::string outside = work.dir.make_dir("etc");
            write_file(outside + "/passwd", "root:x:0:0\n");
            write_file(work.dir / "panel.sys", driver_image(100));
            const std::string link = work.root + "/" + spelling;
            ASSERT_EQ(make_link((outside + "/passwd").c_str(), link.c_str()), 0);
            const Outcome outcome =
                run_drvsetup({"msg.txt", "panel.sys"}, work.env, "", work.dir.path());
            EXPECT_EQ(outcome.code, 10) << how << " as " << spelling;
            EXPECT_EQ(read_file(outside + "/passwd"), "root:x:0:0\n") << how << " as " << spelling;
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.root),
                                    std::filesystem::directory_iterator()),
                      1)
                << how << ": nothing but the link: no driver copied";
        }
    }
    // A name that passed the old rules, refused before anything is shown to change.
    Work work;
    const std::string sneaky = "x;echo owned>&2;#";
    write_file(work.dir / sneaky, driver_image(100));
    const Outcome refused = run_drvsetup({"msg.txt", sneaky}, work.env, "", work.dir.path());
    EXPECT_EQ(refused.code, 7);
    EXPECT_TRUE(dir_contents(work.root).empty());
}

// Whether process `pid`, once it runs drvsetup (so that nothing of the test
// that a fork shares is open in it any more), has the directory `path` open.
bool has_open(pid_t pid, const std::string& path) {
    std::error_code error;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (std::filesystem::read_symlink(proc + "/exe", error) !=
        std::filesystem::canonical(drvsetup_binary(), error)) {
        return false;
    }
    const auto wanted = std::filesystem::canonical(path, error);
    const std::string fds = proc + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(entry.path(), error) == wanted) {
            return true;
        }
    }
    return false;
}

bool eventually(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The lock another installer takes, held by the test.
class HeldRoot {
  public:
    explicit HeldRoot(const std::string& root)
        : m_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        EXPECT_EQ(::flock(m_fd.get(), LOCK_EX | LOCK_NB), 0);
    }
    void release() { m_fd.reset(); }

  private:
    tp::UniqueFd m_fd;
};

// An installer that waits for another on its drive says so, and gives up at
// the end of its wait with nothing changed; it used to wait silently for ever.
TEST(Held, ARootHeldByAnotherInstallerIsWaitedForAndThenLeftAlone) {
    Work work;
    write_file(work.root + "/config.sys", "files=20\r\n");
    write_file(work.dir / "panel.sys", driver_image(100));
    const Files before = dir_contents(work.root);
    HeldRoot other(work.root);
    Environment env = work.env;
    env.emplace_back("DRVSETUP_LOCK_WAIT", "1");
    const Outcome outcome = run_drvsetup({"msg.txt", "panel.sys"}, env, "", work.dir.path());
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.code, 10);
    EXPECT_EQ(dir_contents(work.root), before);
    EXPECT_EQ(outcome.out, shown(c_screens));
    const std::string drive = "drive C (" + work.root + ")";
    EXPECT_EQ(outcome.err, "drvsetup: another installer is changing " + drive +
                               "; waiting up to 1 s for it to end\n"
                               "drvsetup: another installer was still changing " +
                               drive + " after 1 s; nothing was changed\n");
}

// The root is opened once: moved away and replaced by a link to elsewhere
// while the installer waits for it, the root first opened takes everything;
// the driver and the line, written as root, used to go where the link led.
TEST(Held, ARootReplacedByALinkWhileWaitingIsNotFollowed) {
    Work work;
    write_file(work.dir / "panel.sys", driver_image(100));
    const std::string elsewhere = work.dir.make_dir("elsewhere");
    const std::string moved = work.root + ".old";
    HeldRoot other(work.root);
    Child child({"msg.txt", "panel.sys"}, work.env, InputKind::pipe, work.dir.path());
    child.close_input();
    ASSERT_TRUE(eventually([&] { return has_open(child.pid(), work.root); }))
        << "the installer opens the root";
    ASSERT_EQ(::rename(work.root.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), work.root.c_str()), 0);
    other.release();
    const Outcome outcome = child.wait();
    EXPECT_EQ(outcome.code, 1);
    EXPECT_TRUE(dir_contents(elsewhere).empty()) << "nothing reached the link's target";
    EXPECT_EQ(dir_contents(moved),
              (Files{{"config.sys", line_for("panel.sys")}, {"panel.sys", driver_image(100)}}));
}

// A root that may be searched but not read cannot be held against other
// installers: refused with its reason and nothing changed. The run used to
// go on without the hold (and end with 13).
TEST(Held, ARootThatCannotBeOpenedToBeHeldIsRefused) {
    Work work;
    write_file(work.root + "/config.sys", "files=20\r\n");
    write_file(work.dir / "panel.sys", driver_image(100));
    const Files before = dir_contents(work.root);
    constexpr Identity ordinary_user{65534, 65534};
    std::optional<Identity> as;
    if (::geteuid() == 0) {
        as = ordinary_user;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work.dir.path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), ordinary_user.uid, ordinary_user.gid), 0);
        }
        ASSERT_EQ(::lchown(work.dir.path().c_str(), ordinary_user.uid, ordinary_user.gid), 0);
    }
    ASSERT_EQ(::chmod(work.root.c_str(), 0311), 0);
    const Outcome outcome =
        run_drvsetup({"msg.txt", "panel.sys"}, work.env, "", work.dir.path(), as);
    ASSERT_EQ(::chmod(work.root.c_str(), 0755), 0);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.code, 10);
    EXPECT_EQ(dir_contents(work.root), before);
    EXPECT_EQ(outcome.err, "drvsetup: cannot open the root of drive C (" + work.root +
                               ") to hold it against other installers: Permission denied; "
                               "nothing was changed\n");
}

TEST(Leftovers, TemporaryFilesOfEndedInstallersAreRemoved) {
    Work work;
    write_file(work.dir / "panel.sys", driver_image(100));
    const std::string gone = std::to_string(ended_process());
    const std::string alive = std::to_string(::getpid());
    const Files kept{{".drvsetup-" + alive + "-0.tmp", "still being written"},
                     {".drvsetup-x-0.tmp", "not a name of ours"},
                     {"drvsetup-" + gone + "-0.tmp", "not a name of ours"}};
    for (const auto& [name, bytes] : kept) {
        write_file(work.root + "/" + name, bytes);
    }
    write_file(work.root + "/.drvsetup-" + gone + "-0.tmp", "half a driver");
    write_file(work.root + "/.drvsetup-" + gone + "-3.tmp", "");
    EXPECT_EQ(run_drvsetup({"msg.txt", "panel.sys"}, work.env, "", work.dir.path()).code, 1);
    Files expected = kept;
    expected["config.sys"] = line_for("panel.sys");
    expected["panel.sys"] = driver_image(100);
    EXPECT_EQ(dir_contents(work.root), expected);
}

// What a kill at any moment may leave in the root: "config.sys" as it was, or
// with the line (once per finished run); a line only with the new driver in
// place; the old or the new driver, never part of one; and temporary files
// only of killed runs, which the next run that gets that far removes.
void expect_sound(const std::string& root, const std::optional<std::string>& config_before,
                  const std::string& old_driver, const std::string& image,
                  const std::set<pid_t>& killed, int iteration) {
    const Files files = dir_contents(root);
    std::size_t lines = 0;
    if (const auto config = files.find("config.sys"); config != files.end()) {
        const std::string head = config_before.value_or("");
        const bool unchanged = config_before && config->second == *config_before;
        if (!unchanged) {
            const std::string kept =
                head.ends_with('\x1a') ? head.substr(0, head.size() - 1) : head;
            ASSERT_TRUE(config->second.starts_with(kept)) << iteration << ": " << config->second;
            const auto added = lines_after(config->second, kept.size());
            ASSERT_TRUE(added) << iteration << ": a torn line: " << config->second;
            ASSERT_EQ(added->count(line_for("panel.sys")), added->size()) << iteration;
            lines = added->size();
            ASSERT_GT(lines, 0U) << iteration << ": " << config->second;
        }
    } else {
        ASSERT_FALSE(config_before) << iteration << ": config.sys vanished";
    }
    const auto driver = files.find("panel.sys");
    if (lines > 0) {
        ASSERT_NE(driver, files.end()) << iteration << ": a device line naming a missing driver";
        ASSERT_EQ(driver->second, image) << iteration << ": a device line before its driver";
    } else if (driver != files.end()) {
        ASSERT_TRUE(driver->second == image || driver->second == old_driver) << iteration;
    }
    for (const auto& [name, bytes] : files) {
        if (name == "config.sys" || name == "panel.sys") {
            continue;
        }
        ASSERT_TRUE(killed.count(temporary_owner(name)) == 1) << iteration << ": " << name;
    }
}

TEST(Killed, AtAnyMomentLeavesNoLineWithoutItsDriver) {
    using Clock = std::chrono::steady_clock;
    // Bounded in runs and in time, so that a slow machine runs fewer.
    constexpr int most_runs = 160;
    const auto stop_at = Clock::now() + std::chrono::seconds(25);
    const std::string image = driver_image(20000);
    const std::string old_driver = "old driver";
    struct Setup {
        std::optional<std::string> config; // "config.sys" before, if any
        bool driver;                       // an earlier driver before
    };
    const Setup setups[] = {{"files=20\r\n\x1a", true},
                            {std::nullopt, false},
                            {"files=20", false},
                            {std::nullopt, true}};
    // The kills are spread over the time a whole run takes after Enter here
    // (a sanitizer build or a loaded machine runs slower), and a little past it.
    const auto run_span = [&] {
        long fastest = 0;
        for (int i = 0; i < 3; ++i) {
            Work scratch;
            write_file(scratch.dir / "panel.sys", image);
            Child child({"msg.txt", "panel.sys"}, scratch.env, InputKind::pipe, scratch.dir.path());
            EXPECT_TRUE(child.output_until(shown(c_screens)));
            const auto enter = Clock::now();
            child.send("\n");
            child.wait();
            const long took =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - enter).count();
            fastest = i == 0 ? took : std::min(fastest, took);
        }
        return std::max<long>(1000, fastest * 5 / 4);
    }();
    std::mt19937 random(20261225);
    std::set<pid_t> killed;
    int runs = 0;
    int stopped = 0;
    for (const auto& [config_before, has_driver] : setups) {
        Work work;
        write_file(work.dir / "panel.sys", image);
        // Each run starts from the same drive; what killed runs left beside
        // it stays for later runs to clear.
        const auto start_over = [&, &config_before = config_before, has_driver = has_driver] {
            ::unlink((work.root + "/config.sys").c_str());
            if (config_before) {
                write_file(work.root + "/config.sys", *config_before);
            }
            ::unlink((work.root + "/panel.sys").c_str());
            if (has_driver) {
                write_file(work.root + "/panel.sys", old_driver);
            }
        };
        for (int i = 0; i < most_runs / 4 && Clock::now() < stop_at; ++i, ++runs) {
            start_over();
            Child child({"msg.txt", "panel.sys"}, work.env, InputKind::pipe, work.dir.path());
            ASSERT_TRUE(child.output_until(shown(c_screens))) << "the first screen";
            child.send("\n");
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, run_span)(random)));
            ::kill(child.pid(), SIGKILL);
            const Outcome outcome = child.wait();
            if (!outcome.exited) {
                ASSERT_EQ(outcome.signal, SIGKILL);
                killed.insert(child.pid());
                ++stopped;
            } else {
                ASSERT_EQ(outcome.code, 1);
            }
            expect_sound(work.root, config_before, old_driver, image, killed, runs);
        }
        // A run left alone finishes the job and clears what the killed left.
        start_over();
        const Outcome last = run_drvsetup({"msg.txt", "panel.sys"}, work.env, "", work.dir.path());
        EXPECT_EQ(last.code, 1);
        expect_sound(work.root, config_before, old_driver, image, {}, runs);
        EXPECT_EQ(dir_contents(work.root).size(), 2U) << "config.sys and the driver alone";
    }
    RecordProperty("runs", runs);
    RecordProperty("killed", stopped);
    RecordProperty("span_us", static_cast<int>(run_span));
}

} // namespace
} // namespace drvsetup_test
