// The Linux devices as a whole: the keyboard's modes (ours while the terminal
// runs, the user's without echo during a command, the user's afterwards), the stop notice's key
// wait, the signals, and the rule of one instance at a time.

#include "tests/touchpanel/channels/linux/layer_fixture.hpp"

#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tp {
namespace {

using namespace test;

// A failing ioctl leaves the count at 0, so a 0 means something only after bytes were seen there.
int bytes_unread(int fd) {
    int count = 0;
    ::ioctl(fd, FIONREAD, &count);
    return count;
}

// The keyboard is a pseudo-terminal the test holds; the screen is /dev/null.
class Keyboard : public LinuxLayerTest {
  protected:
    Pty keys;
    UniqueFd keyboard = keys.open_slave();
    // Read before SetUp starts the devices, which change the modes. The members must stay in this
    // order, since each one needs the one above it.
    termios users = settings_of(keyboard.get());

    void SetUp() override { start(keyboard.get(), null.get()); }
};

TEST_F(Keyboard, IsWithoutEchoAndCanonicalInputWhileTheBreakKeyStays) {
    const termios ours = settings_of(keyboard.get());
    EXPECT_EQ(ours.c_lflag & (ICANON | ECHO), 0U);
    // With ISIG on, the user's own interrupt character still raises SIGINT; the other signal keys
    // are disabled one by one below.
    EXPECT_NE(ours.c_lflag & ISIG, 0U);
    EXPECT_EQ(ours.c_cc[VINTR], users.c_cc[VINTR]);
    EXPECT_EQ(ours.c_cc[VMIN], 1);
    // Ctrl+\, Ctrl+Z and Ctrl+S are plain keys.
    EXPECT_EQ(ours.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(ours.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(ours.c_iflag & IXON, 0U);
}

TEST_F(Keyboard, IsTheUsersWithoutEchoDuringACommandAndOursAgainAfterIt) {
    const TempDir dir;
    const std::string seen = dir.file("stty");
    // stty reports on the terminal that is its standard input, so the file shows the keyboard's
    // modes as the command finds them.
    layer->run_command("stty -a >'" + seen + "'");
    const std::string during = read_file(seen);
    // The leading space, and the newline in the next check, keep "-icanon" and "-isig" from
    // matching.
    EXPECT_NE(during.find(" icanon"), std::string::npos) << during;
    EXPECT_NE(during.find("\nisig "), std::string::npos) << during;
    for (const char* off :
         {" -echo ", " -echonl ", " -ixon ", "quit = <undef>", "susp = <undef>"}) {
        EXPECT_NE(during.find(off), std::string::npos) << off << "\n" << during;
    }
    EXPECT_EQ(settings_of(keyboard.get()).c_lflag & (ICANON | ECHO), 0U);
}

// The command comes first so that the modes have been switched there and back before stop()
// restores them. TearDown's second stop() then finds nothing left to destroy.
TEST_F(Keyboard, IsPutBackExactlyAtTheEnd) {
    layer->run_command("true");
    stop();
    EXPECT_TRUE(same_settings(users, settings_of(keyboard.get())));
}

TEST_F(Keyboard, AKeyEndsTheWaitAndTypeaheadIsThrownAway) {
    keys.write("abc");
    // Without this wait the discard could run before the bytes arrive, and they would turn up
    // later as typeahead.
    ASSERT_TRUE(eventually([&] { return bytes_unread(keyboard.get()) == 3; }));
    layer->discard_typeahead();
    EXPECT_EQ(bytes_unread(keyboard.get()), 0);

    std::thread typist([&] {
        std::this_thread::sleep_for(100ms);
        keys.write("k");
    });
    layer->wait_for_key(std::nullopt);
    typist.join();
    EXPECT_EQ(bytes_unread(keyboard.get()), 0) << "the key was taken";
}

// The wait itself returns normally; the request is kept and thrown by the next poll_events.
TEST_F(Keyboard, ATerminateRequestEndsTheKeyWait) {
    std::thread request = signal_soon(SIGTERM);
    layer->wait_for_key(std::nullopt);
    request.join();
    EXPECT_THROW(layer->poll_events(), TerminateRequest);
}

TEST_F(LinuxLayerTest, WithoutAKeyboardTheKeyWaitEndsAtOnce) {
    EXPECT_TRUE(layer->console_redirected());
    layer->wait_for_key(std::nullopt); // /dev/null: end of input counts as the key
}

// The first poll uses the press up, so the second finds nothing.
TEST_F(LinuxLayerTest, SigintIsTheBreakKeyOncePerPress) {
    ::raise(SIGINT);
    EXPECT_THROW(layer->poll_events(), BreakKey);
    EXPECT_NO_THROW(layer->poll_events());
}

TEST_F(LinuxLayerTest, SigtermAndSighupAreTerminateRequestsThatStay) {
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        // Each signal gets new devices: a SIGTERM request that stays would otherwise satisfy the
        // checks for SIGHUP too.
        start(null.get(), null.get());
        ::raise(signal_number);
        EXPECT_THROW(layer->poll_events(), TerminateRequest) << signal_number;
        EXPECT_THROW(layer->poll_events(), TerminateRequest) << signal_number;
    }
}

// SetUp has already started one instance, so constructing a second one must throw.
TEST_F(LinuxLayerTest, OnlyOneAtATime) {
    EXPECT_THROW(
        LinuxDevices(LinuxDevicesOptions{.keyboard_fd = null.get(), .screen_fd = null.get()}),
        std::logic_error);
}

// Does nothing, as only its address is compared.
extern "C" void test_handler(int) {}

// Not on the fixture, whose running devices would make a second instance throw. A handler of the
// test's own is installed first, so that its return can be told from a reset to the default.
TEST(LinuxSignals, TheEarlierHandlersComeBack) {
    struct sigaction mine {};
    mine.sa_handler = test_handler;
    sigemptyset(&mine.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGHUP, &mine, &old), 0);
    const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    {
        const LinuxDevices devices(
            LinuxDevicesOptions{.keyboard_fd = null.get(), .screen_fd = null.get()});
        struct sigaction during {};
        ::sigaction(SIGHUP, nullptr, &during);
        EXPECT_NE(during.sa_handler, test_handler);
    }
    // One call does two things: it reads what the devices left behind and puts back the handler
    // from before the test.
    struct sigaction after {};
    ::sigaction(SIGHUP, &old, &after);
    EXPECT_EQ(after.sa_handler, test_handler);
}

} // namespace
} // namespace tp
