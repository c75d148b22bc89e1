// The plain peer of the relay and key figures: a minimal poll() relay that
// copies whatever arrives on its input (a serial line or a FIFO) to its
// output line, nothing more. Terminal devices are made raw at 9600 bit/s, as
// the terminal makes its ports.
//
//     poll_relay INPUT OUTPUT

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

int open_line(const char* path, int flags) {
    const int fd = ::open(path, flags | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && ::isatty(fd) != 0) {
        termios settings{};
        ::tcgetattr(fd, &settings);
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&settings, B9600);
        ::cfsetospeed(&settings, B9600);
        ::tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: poll_relay INPUT OUTPUT\n");
        return 2;
    }
    const int in = open_line(argv[1], O_RDONLY);
    const int out = open_line(argv[2], O_RDWR);
    if (in < 0 || out < 0) {
        std::perror("open");
        return 1;
    }
    char buffer[4096];
    for (;;) {
        pollfd ready{in, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
            return 1;
        }
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return 1;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno != EINTR) {
                return 1;
            }
            done += put > 0 ? put : 0;
        }
    }
}
