#include "tools/sim/line_faults.hpp"

#include "tools/harness/posix_io.hpp"
#include "tp/write_all.hpp"

#include <termios.h>

#include <chrono>
#include <thread>

namespace tp::sim {

namespace {

using namespace std::chrono_literals;

// Long enough for the kernel to pass written bytes through the line
// discipline (it does so on a work queue, at once on an idle machine).
constexpr auto pass_time = 50ms;

} // namespace

void send_line_error(int master) {
    termios settings{};
    if (::tcgetattr(master, &settings) != 0) {
        harness::throw_errno("cannot read the port's settings for a line error");
    }
    const termios marking = settings;
    settings.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    if (::tcsetattr(master, TCSANOW, &settings) != 0) {
        harness::throw_errno("cannot make a line error");
    }
    tp::write_all(master, std::string_view("\xff\x00\x00", 3), 1000ms);
    std::this_thread::sleep_for(pass_time);
    if (::tcsetattr(master, TCSANOW, &marking) != 0) {
        harness::throw_errno("cannot put the port's settings back after a line error");
    }
}

} // namespace tp::sim
