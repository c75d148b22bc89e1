// console_relay NAME_FILE PTMX
//
// Runs in a tmux pane and gives the pane's terminal to a program that opens
// a terminal by path, as a service's TTYPath= does: it makes an 80x25
// pseudo-terminal with the multiplexer PTMX (a container's, seen through
// /proc/PID/root), writes its slave's path beside PTMX to NAME_FILE, and copies bytes
// both ways between the pane and the master, the pane's input raw. The
// pane thus shows exactly what the program drew, and keys sent to the pane
// reach the program.
//
// The slave may be closed, hung up (TTYVHangup=) and opened again by a
// service that stops and starts: the relay keeps its master through all of
// it, so the pane stays. It ends when the pane's input ends.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

bool copy(int from, int to) {
    char buffer[4096];
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got <= 0) {
        return got < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO);
    }
    for (ssize_t done = 0; done < got;) {
        const ssize_t put = ::write(to, buffer + done, static_cast<std::size_t>(got - done));
        if (put < 0 && errno != EINTR && errno != EAGAIN) {
            return true; // nobody reads the slave just now: the bytes are lost
        }
        done += put > 0 ? put : 0;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: console_relay NAME_FILE PTMX\n");
        return 2;
    }
    const std::string ptmx = argv[2];
    const int master = ::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    unsigned number = 0;
    if (master < 0 || ::unlockpt(master) != 0 || ::ioctl(master, TIOCGPTN, &number) != 0) {
        std::perror("console_relay: no pseudo-terminal");
        return 1;
    }
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ::ioctl(master, TIOCSWINSZ, &size);
    const std::string name = ptmx.substr(0, ptmx.rfind('/') + 1) + std::to_string(number);
    const std::string part = std::string(argv[1]) + ".part";
    if (FILE* out = std::fopen(part.c_str(), "w")) {
        std::fputs(name.c_str(), out);
        std::fclose(out);
        std::rename(part.c_str(), argv[1]);
    }
    termios pane{};
    if (::tcgetattr(STDIN_FILENO, &pane) == 0) {
        ::cfmakeraw(&pane);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &pane);
    }
    for (;;) {
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(waits, 2, 100) < 0 && errno != EINTR) {
            return 1;
        }
        if ((waits[0].revents & (POLLIN | POLLHUP)) != 0 && !copy(STDIN_FILENO, master)) {
            return 0;
        }
        if ((waits[1].revents & POLLIN) != 0) {
            copy(master, STDOUT_FILENO);
        } else if ((waits[1].revents & POLLHUP) != 0) {
            // No slave open (between two runs of the service): wait for the next.
            ::usleep(10000);
        }
    }
}
