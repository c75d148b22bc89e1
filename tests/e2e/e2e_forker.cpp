// e2e_forker SECONDS: stands for what a screen's command leaves behind and
// that will not die: it ignores the break key, and on SIGTERM it starts
// forking a copy of itself and exiting, a new process every half
// millisecond, so that no process id it had stays alive for long. It ends
// by itself SECONDS after it started, so that a failed test leaves nothing
// for long.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_terminate = 0;

extern "C" void on_terminate(int) {
    g_terminate = 1;
}

double now_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void sleep_for(long nanoseconds) {
    timespec left{0, nanoseconds};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const double end = now_seconds() + std::atof(argv[1]);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, on_terminate);
    while (g_terminate == 0 && now_seconds() < end) {
        sleep_for(10'000'000);
    }
    while (now_seconds() < end) {
        sleep_for(500'000);
        const pid_t copy = ::fork();
        if (copy > 0) {
            ::_exit(0);
        }
        // The copy (or this one, when fork failed) goes on.
    }
    return 0;
}
