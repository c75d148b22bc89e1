// The POP that the whole-program figures put on PATH: it draws nothing and
// stamps its start and its end on the FIFO named by TP_BENCH_POP_LOG, each as
// one 16-byte record (kind 'S' or 'E', then CLOCK_MONOTONIC in nanoseconds),
// so the bench knows when a screen began and when the ports come back.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::int64_t now_ns() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void stamp(int fd, char kind, std::int64_t ns) {
    char record[16] = {};
    record[0] = kind;
    std::memcpy(record + 8, &ns, sizeof ns);
    (void)::write(fd, record, sizeof record);
}

} // namespace

int main() {
    const std::int64_t started = now_ns();
    const char* log = std::getenv("TP_BENCH_POP_LOG");
    if (log == nullptr) {
        return 0;
    }
    const int fd = ::open(log, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return 1;
    }
    stamp(fd, 'S', started);
    stamp(fd, 'E', now_ns());
    return 0;
}
