// The idle peer: a busy polling loop that asks both ports "anything
// waiting?" (FIONREAD, which never blocks) over and over without ever
// sleeping, so it burns a whole core while nothing arrives.
//
//     spin_peer AUXILIARY HOST

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace {

int open_port(const char* path) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        termios settings{};
        ::tcgetattr(fd, &settings);
        ::cfmakeraw(&settings);
        ::cfsetispeed(&settings, B9600);
        ::cfsetospeed(&settings, B9600);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: spin_peer AUXILIARY HOST\n");
        return 2;
    }
    const int auxiliary = open_port(argv[1]);
    const int host = open_port(argv[2]);
    if (auxiliary < 0 || host < 0) {
        std::perror("open");
        return 1;
    }
    volatile unsigned long passes = 0;
    for (;;) {
        int waiting = 0;
        ::ioctl(auxiliary, FIONREAD, &waiting);
        if (waiting == 0) {
            ::ioctl(host, FIONREAD, &waiting);
        }
        passes = passes + 1;
    }
}
