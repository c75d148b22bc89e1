#include "drvsetup/installer.hpp"

#include "tests/drvsetup/drvsetup_harness.hpp"
#include "tests/drvsetup/faulty_file_system.hpp"
#include "tests/drvsetup/recording_screen.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

namespace drvsetup {
namespace {

using drvsetup_test::dir_contents;
using drvsetup_test::Role;
using drvsetup_test::write_file;
using Events = std::vector<std::string>;
using Files = std::map<std::string, std::string>;

constexpr std::size_t image_size = 3000;

Events slots(std::initializer_list<int> numbers) {
    Events texts;
    for (const int n : numbers) {
        texts.push_back("slot " + std::to_string(n) + "\n");
    }
    return texts;
}

Events operator+(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Objects at namespace scope are initialised in the order they are defined in a file, so these two
// must stay above the sequences built from them.
const Events clear{"clear"};
const Events wait{"wait"};
const Events first_screen_a = clear + slots({1, 2}) + wait;
// Three rounds of clear, text and wait, then a last clear: 4 + 5 + 5 + 1 = 15 events.
const Events all_screens_a =
    first_screen_a + clear + slots({5, 6, 7}) + wait + clear + slots({8, 9, 10}) + wait + clear;
const Events all_screens_c = clear + slots({3, 4}) + wait + clear + clear;

// Each test gets a new fixture, and so empty drives and an empty recording, but within one test
// they carry over from run to run. A loop that checks the events has to clear them, and it needs a
// drive of its own once a run may write to it.
class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        write_file(work / "msg.txt", drvsetup_test::numbered_messages());
        write_file(work / "panel.sys", image);
    }

    InstallerInput input(std::optional<std::string> comspec) const {
        return InstallerInput{{work / "msg.txt", work / "panel.sys"},
                              std::move(comspec),
                              drive_a.path(),
                              drive_c.path()};
    }

    int run(FileSystem& files, std::optional<std::string> comspec = std::nullopt) {
        return run_installer(input(std::move(comspec)), files, screen);
    }

    drvsetup_test::TempDir work;
    drvsetup_test::TempDir drive_a;
    drvsetup_test::TempDir drive_c;
    drvsetup_test::RecordingScreen screen;
    drvsetup_test::FaultyFileSystem fs;
    const std::string image = drvsetup_test::driver_image(image_size);
};

TEST_F(Installer, BootDriveCShowsSlots3And4Only) {
    // A finished run returns 1 for drive C and 2 for drive A, not 0.
    EXPECT_EQ(run(fs, "C:\\COMMAND.COM"), 1);
    EXPECT_EQ(screen.events, all_screens_c);
    EXPECT_EQ(dir_contents(drive_c.path()),
              (Files{{"config.sys", "device=panel.sys\r\n"}, {"panel.sys", image}}));
    EXPECT_TRUE(dir_contents(drive_a.path()).empty());
}

TEST_F(Installer, BootDriveAShowsThreeScreens) {
    EXPECT_EQ(run(fs), 2);
    EXPECT_EQ(screen.events, all_screens_a);
    EXPECT_EQ(dir_contents(drive_a.path()),
              (Files{{"config.sys", "device=panel.sys\r\n"}, {"panel.sys", image}}));
}

TEST_F(Installer, EarlyFailuresEndWithTheFirstScreenShown) {
    struct Case {
        const char* what;
        void (*fault)(drvsetup_test::FaultyFileSystem&);
        int code;
    };
    const Case cases[] = {
        {"driver length unknown", [](auto& f) { f.failing_size.insert(Role::driver_file); }, 8},
        {"driver read short",
         [](auto& f) {
             // 2999 is one byte short of the image, and that must give the same code as a read
             // that fails.
             f.reads[Role::driver_file] = {std::nullopt, 2999};
         },
         9},
        {"driver read fails",
         [](auto& f) {
             f.reads[Role::driver_file] = {1, std::nullopt};
         },
         9},
    };
    for (const Case& c : cases) {
        drvsetup_test::FaultyFileSystem faulty;
        c.fault(faulty);
        screen.events.clear();
        EXPECT_EQ(run(faulty), c.code) << c.what;
        EXPECT_EQ(screen.events, first_screen_a) << c.what;
        EXPECT_TRUE(dir_contents(drive_a.path()).empty()) << c.what;
    }
}

TEST_F(Installer, AMessageFileReadErrorEndsBeforeAnythingIsShown) {
    fs.reads[Role::message_file] = {1, std::nullopt};
    // Code 6 with no events at all shows that the messages are read before the screen is first
    // cleared.
    EXPECT_EQ(run(fs), 6);
    EXPECT_TRUE(screen.events.empty());
}

TEST_F(Installer, ExactlyTheRequiredSpaceIsEnough) {
    // The installer asks for 1024 bytes on top of the image, so 3000 + 1024 = 4024 is just enough;
    // late_faults holds the other side of the limit, 4023, which ends with 17.
    fs.free_answer = std::optional<std::uint64_t>(image_size + 1024);
    EXPECT_EQ(run(fs), 2);
    EXPECT_EQ(dir_contents(drive_a.path()).at("panel.sys"), image);
}

// What the installation does to the drive, in order, and whether the break
// key was held back at the time ("!"): another installer is waited for while
// the break key still works; the driver stands in the root before the device
// line is written, so that no moment leaves a line without its driver.
TEST_F(Installer, ChangesHappenInOrderWhileTheBreakKeyIsHeld) {
    struct Watching : drvsetup_test::FaultyFileSystem {
        Hold hold_root(int r, std::chrono::milliseconds p,
                       const std::function<void()>& on_busy) override {
            note("lock");
            return FaultyFileSystem::hold_root(r, p, on_busy);
        }
        NewFile create_beside(int r, const std::string& t) override {
            note("new " + t);
            return FaultyFileSystem::create_beside(r, t);
        }
        IoResult write_at(int fd, std::string_view b, std::uint64_t o) override {
            note("write");
            return FaultyFileSystem::write_at(fd, b, o);
        }
        IoResult append(int fd, std::string_view b, std::uint64_t& at) override {
            note("append");
            return FaultyFileSystem::append(fd, b, at);
        }
        std::string keep_aside(int r, const std::string& n) override {
            note("aside " + n);
            return FaultyFileSystem::keep_aside(r, n);
        }
        bool replace(int r, const std::string& f, const std::string& t) override {
            note("replace " + t);
            return FaultyFileSystem::replace(r, f, t);
        }
        bool place_new(int r, const std::string& f, const std::string& t) override {
            note("place " + t);
            return FaultyFileSystem::place_new(r, f, t);
        }
        bool remove(int r, const std::string& n) override {
            note("remove");
            return FaultyFileSystem::remove(r, n);
        }
        void note(const std::string& what) {
            events.push_back(what + (screen->break_held() ? "!" : ""));
        }
        drvsetup_test::RecordingScreen* screen = nullptr;
        std::vector<std::string> events;
    };
    struct Case {
        const char* what;
        Files before;
        std::optional<std::uint64_t> free; // the free-space answer, when not the drive's
        int code;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        // clang-format off
        {"a new config.sys, free space short", {}, 0, 17,
         {"lock", "new config.sys!", "remove!"}},
        {"a new config.sys", {}, std::nullopt, 2,
         {"lock", "new config.sys!", "new panel.sys!", "write!", "replace panel.sys!", "append!",
          "place config.sys!"}},
        {"replacing a driver", {{"CONFIG.SYS", "files=20\r\n"}, {"PANEL.SYS", "old"}},
         std::nullopt, 2,
         {"lock", "new PANEL.SYS!", "aside PANEL.SYS!", "write!", "replace PANEL.SYS!", "append!",
          "remove!"}},
        {"over the end mark", {{"config.sys", "files=20\r\n\x1a"}}, std::nullopt, 2,
         {"lock", "new panel.sys!", "write!", "replace panel.sys!", "write!"}},
        // clang-format on
    };
    for (const Case& c : cases) {
        drvsetup_test::TempDir drive;
        for (const auto& [name, bytes] : c.before) {
            write_file(drive / name, bytes);
        }
        Watching watching;
        watching.screen = &screen;
        if (c.free) {
            watching.free_answer = c.free;
        }
        InstallerInput in = input(std::nullopt);
        in.drive_a_root = drive.path();
        EXPECT_EQ(run_installer(in, watching, screen), c.code) << c.what;
        EXPECT_EQ(watching.events, c.events) << c.what;
        EXPECT_FALSE(screen.break_held()) << c.what;
    }
}

// Every failure from step 11 on puts "config.sys" and the driver back, so
// that no device line is left naming a driver that is not there.
struct LateFault {
    const char* what;
    void (*fault)(drvsetup_test::FaultyFileSystem&);
    int code;
};

// Fourteen faults, each tried on each of the three root_setups, make 42 runs. The codes follow the
// step that failed: 16 and 17 for the free space, 12 for the device line, 14 for creating the copy
// and 15 for filling or renaming it.
const LateFault late_faults[] = {
    {"free space one byte short",
     [](auto& f) { f.free_answer = std::optional<std::uint64_t>(image_size + 1023); }, 17},
    {"no free space", [](auto& f) { f.free_answer = std::optional<std::uint64_t>(0); }, 17},
    {"free-space query fails", [](auto& f) { f.free_answer = std::optional<std::uint64_t>(); }, 16},
    {"no room for the device line", [](auto& f) { f.room_answer = Room::no_room; }, 12},
    {"config write fails",
     [](auto& f) {
         f.writes[Role::config] = {SIZE_MAX, 0};
     },
     12},
    {"config write stops half way",
     [](auto& f) {
         f.writes[Role::config] = {3, 10};
     },
     12},
    {"config flush fails", [](auto& f) { f.failing_sync.insert(Role::config); }, 12},
    {"config close fails", [](auto& f) { f.failing_close.insert(Role::config); }, 12},
    {"no new file for the copy", [](auto& f) { f.failing_create = true; }, 14},
    {"copy write fails",
     [](auto& f) {
         f.writes[Role::copy] = {SIZE_MAX, 0};
     },
     15},
    {"copy write stops half way",
     [](auto& f) {
         f.writes[Role::copy] = {500, 1500};
     },
     15},
    {"copy flush fails", [](auto& f) { f.failing_sync.insert(Role::copy); }, 15},
    {"copy close fails", [](auto& f) { f.failing_close.insert(Role::copy); }, 15},
    {"copy rename fails", [](auto& f) { f.failing_replace = true; }, 15},
};

// What stood in the drive root before.
const Files root_setups[] = {
    {},
    {{"CONFIG.SYS", "files=20\r\nbuffers=10\r\n\x1a"}, {"PANEL.SYS", "old driver"}},
    {{"config.sys", "files=20"}},
};

TEST_F(Installer, LateFailuresLeaveTheDriveAsItWas) {
    for (const Files& before : root_setups) {
        for (const LateFault& f : late_faults) {
            drvsetup_test::TempDir drive;
            for (const auto& [name, bytes] : before) {
                write_file(drive / name, bytes);
            }
            drvsetup_test::FaultyFileSystem faulty;
            f.fault(faulty);
            InstallerInput in = input("C:\\COMMAND.COM");
            in.drive_c_root = drive.path();
            screen.events.clear();
            EXPECT_EQ(run_installer(in, faulty, screen), f.code) << f.what;
            // Comparing the whole listing catches temporary files left behind as well as changed
            // bytes or spelling.
            EXPECT_EQ(dir_contents(drive.path()), before)
                << f.what << " with " << before.size() << " files before";
            EXPECT_EQ(screen.events, all_screens_c) << f.what;
        }
    }
}

// A late fault does not cut the screens short: code 17 comes with the third screen and the last
// clear recorded, unlike the early faults, which stop after the first screen.
TEST_F(Installer, LateFailuresPassThroughTheLastScreen) {
    fs.free_answer = std::optional<std::uint64_t>(0);
    EXPECT_EQ(run(fs), 17);
    EXPECT_EQ(screen.events, all_screens_a);
}

TEST_F(Installer, AReadOnlyDriverFileIsRefusedAndConfigSysPutBack) {
    // The end mark is part of what must come back: a device line goes over byte 26, so the
    // restored file has to end in it again.
    write_file(drive_a / "config.sys", "files=20\r\n\x1a");
    write_file(drive_a / "panel.sys", "old driver");
    ASSERT_EQ(::chmod((drive_a / "panel.sys").c_str(), 0444), 0);
    EXPECT_EQ(run(fs), 13);
    EXPECT_EQ(dir_contents(drive_a.path()),
              (Files{{"config.sys", "files=20\r\n\x1a"}, {"panel.sys", "old driver"}}));
    EXPECT_EQ(screen.events, all_screens_a);
}

// A root that another installer keeps, or that cannot be opened to be kept,
// is left alone: code 10 through the last screen, nothing changed, and the
// reason reported after the last clearing, where it stays to be read.
TEST_F(Installer, ARootThatCannotBeHeldIsLeftAlone) {
    struct Refusing : drvsetup_test::FaultyFileSystem {
        RootDir open_root(const std::string& path) override {
            if (open_error != 0) {
                return RootDir{{}, open_error};
            }
            return FaultyFileSystem::open_root(path);
        }
        Hold hold_root(int, std::chrono::milliseconds patience,
                       const std::function<void()>& on_busy) override {
            waited = patience;
            if (busy) {
                on_busy();
            }
            return hold;
        }
        int open_error = 0;
        bool busy = false;
        Hold hold = Hold::held;
        std::chrono::milliseconds waited{};
    };
    const std::string drive = "drive C (" + drive_c.path() + ")";
    struct Case {
        const char* what;
        int open_error;
        bool busy;
        Hold hold;
        Events reported_while_waiting;
        Events reported_at_the_end;
    };
    const Case cases[] = {
        {"held by another for the whole wait",
         0,
         true,
         Hold::timed_out,
         {"report: another installer is changing " + drive + "; waiting up to 7 s for it to end"},
         {"report: another installer was still changing " + drive +
          " after 7 s; nothing was changed"}},
        {"a root that may be searched but not read",
         EACCES,
         false,
         Hold::held,
         {},
         {"report: cannot open the root of " + drive +
          " to hold it against other installers: Permission denied; nothing was changed"}},
        {"a lock that cannot be asked for",
         0,
         false,
         Hold::failed,
         {},
         {"report: cannot hold the root of " + drive +
          " against other installers; nothing was changed"}},
        {"a drive that does not exist", ENOENT, false, Hold::held, {}, {}},
    };
    for (const Case& c : cases) {
        write_file(drive_c / "config.sys", "files=20\r\n");
        const Files before = dir_contents(drive_c.path());
        Refusing refusing;
        refusing.open_error = c.open_error;
        refusing.busy = c.busy;
        refusing.hold = c.hold;
        InstallerInput in = input("C:\\COMMAND.COM");
        in.lock_wait = std::chrono::seconds(7);
        screen.events.clear();
        EXPECT_EQ(run_installer(in, refusing, screen), 10) << c.what;
        EXPECT_EQ(dir_contents(drive_c.path()), before) << c.what;
        EXPECT_EQ(screen.events, clear + slots({3, 4}) + wait + clear + c.reported_while_waiting +
                                     clear + c.reported_at_the_end)
            << c.what;
        EXPECT_FALSE(screen.break_held()) << c.what;
        if (c.open_error == 0) {
            EXPECT_EQ(refusing.waited, std::chrono::seconds(7)) << c.what;
        }
    }
}

// The drive's path comes from outside: in a report it is escaped, so that
// no byte of it acts on the terminal.
TEST_F(Installer, ThePathInAReportIsEscaped) {
    const std::string hostile = work / "C\x1b]0;owned\x07\x9b"
                                       "2J";
    struct Unreadable : drvsetup_test::FaultyFileSystem {
        RootDir open_root(const std::string&) override { return RootDir{{}, EACCES}; }
    } unreadable;
    InstallerInput in = input("C:\\COMMAND.COM");
    in.drive_c_root = hostile;
    EXPECT_EQ(run_installer(in, unreadable, screen), 10);
    EXPECT_EQ(screen.events.back(), "report: cannot open the root of drive C (" + work.path() +
                                        "/C\\x1b]0;owned\\x07\\x9b2J) to hold it against "
                                        "other installers: Permission denied; nothing was "
                                        "changed");
}

// Another program puts a file of its own in place of "config.sys" while the
// installer runs (an editor saving by rename, keeping the old file as a
// backup): the line would be lost with the replaced file while the run said
// it was installed. The line is taken back from the file it went into, the
// driver is put back, and the run ends as a line that could not be written.
TEST_F(Installer, AConfigSysReplacedDuringTheRunIsNoSuccess) {
    struct Replacing : drvsetup_test::FaultyFileSystem {
        bool sync(int fd) override {
            struct stat st {};
            if (!replaced && ::fstat(fd, &st) == 0 && st.st_size > 0 && is_config(fd)) {
                replaced = true;
                EXPECT_EQ(::rename((root + "/config.sys").c_str(), (root + "/config.bak").c_str()),
                          0);
                write_file(root + "/config.sys", "the editor's\r\n");
            }
            return FaultyFileSystem::sync(fd);
        }
        bool is_config(int fd) {
            const auto opened = status(fd);
            const auto named = status_in_root(root_fd(), "config.sys");
            return opened && named && same_file(*opened, *named);
        }
        int root_fd() {
            if (!dir.is_open()) {
                dir = open_root(root).dir;
            }
            return dir.fd();
        }
        std::string root;
        File dir;
        bool replaced = false;
    };
    struct Case {
        const char* what;
        Files before;
        Files after; // besides the editor's config.sys
    };
    const Case cases[] = {
        {"no driver before", {{"config.sys", "files=20\r\n"}}, {{"config.bak", "files=20\r\n"}}},
        {"over the end mark, an earlier driver",
         {{"config.sys", "files=20\r\n\x1a"}, {"panel.sys", "old driver"}},
         {{"config.bak", "files=20\r\n\x1a"}, {"panel.sys", "old driver"}}},
    };
    for (const Case& c : cases) {
        drvsetup_test::TempDir drive;
        for (const auto& [name, bytes] : c.before) {
            write_file(drive / name, bytes);
        }
        Replacing replacing;
        replacing.root = drive.path();
        InstallerInput in = input("C:\\COMMAND.COM");
        in.drive_c_root = drive.path();
        screen.events.clear();
        EXPECT_EQ(run_installer(in, replacing, screen), 12) << c.what;
        ASSERT_TRUE(replacing.replaced) << c.what;
        Files expected = c.after;
        expected["config.sys"] = "the editor's\r\n";
        EXPECT_EQ(dir_contents(drive.path()), expected) << c.what;
        EXPECT_EQ(screen.events.back(), "report: config.sys on drive C (" + drive.path() +
                                            ") was replaced by another program during the "
                                            "installation; this run's line and driver were "
                                            "taken back")
            << c.what;
    }
}

} // namespace
} // namespace drvsetup
