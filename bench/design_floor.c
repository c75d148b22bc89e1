/* The floors of the relay, key and bulk-text figures: the least work the
 * terminal's design allows for each, done by a small C program on the same
 * kinds of files, so that a ratio of the terminal to it says how far the
 * terminal is from what it could be on this kernel.
 *
 *     design_floor relay HOST AUXILIARY POINT
 *     design_floor key HOST AUXILIARY POINT
 *     design_floor text HOST
 *
 * Standard output is the console. Terminal devices are made raw at 9600
 * bit/s, as the terminal makes its ports; POINT is opened read-only.
 *
 * relay: one poll() over both ports and POINT; an auxiliary line is taken in
 *   one read, written to the host port, then drawn on row 1 (the cursor
 *   moved to row 1, column 1 and the text, in one write). What the host and
 *   POINT send is read and dropped, as the terminal takes it.
 * key:   one poll() over POINT and both ports; a report is taken in one read;
 *   a touch ("T ...") rings the bell on the console and sends the key code
 *   "1" to the host port. A release ("0") sends nothing. What the ports send
 *   is read and dropped.
 * text:  the host port read (at most 512 bytes, the terminal's receive
 *   queue, per read) and each piece written to the console as it came.
 *
 * Exit status: 0 when an input reached its end, 1 on a failing call, 2 for
 * a bad command line. */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

enum { queue_size = 512 };

static int open_line(const char* path, int flags) {
    int fd = open(path, flags | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && isatty(fd)) {
        struct termios settings;
        tcgetattr(fd, &settings);
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&settings, B9600);
        cfsetospeed(&settings, B9600);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

static int write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, bytes, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        bytes += put;
        size -= (size_t)put;
    }
    return 0;
}

/* Reads what `fd` holds into `buffer`: the count, 0 at the end, -1 for
 * nothing this time (interrupted, nothing there), -2 for a failure. */
static ssize_t take(int fd, char* buffer) {
    ssize_t got = read(fd, buffer, queue_size);
    if (got < 0) {
        return errno == EINTR || errno == EAGAIN ? -1 : -2;
    }
    return got;
}

/* The relay's and the key's loop: `source` is the input whose bytes are
 * acted on (0 the host port, 1 the auxiliary port, 2 POINT). */
static int serve(struct pollfd* fds, int source, int host, int relay) {
    char buffer[queue_size];
    char drawn[queue_size + 16];
    for (;;) {
        if (poll(fds, 3, -1) < 0 && errno != EINTR) {
            return 1;
        }
        for (int at = 0; at < 3; ++at) {
            if (fds[at].revents == 0) {
                continue;
            }
            ssize_t got = take(fds[at].fd, buffer);
            if (got == 0 || got == -2) {
                return got == 0 ? 0 : 1;
            }
            if (got < 0 || at != source) {
                continue;
            }
            if (relay) {
                /* The line as sent, then row 1 with the line's text. */
                size_t size = (size_t)got;
                size_t text = size - (buffer[size - 1] == '\r' ? 1 : 0);
                memcpy(drawn, "\x1b[1;1H", 6);
                memcpy(drawn + 6, buffer, text);
                if (write_all(host, buffer, size) != 0 || write_all(1, drawn, 6 + text) != 0) {
                    return 1;
                }
            } else if (buffer[0] == 'T') {
                if (write_all(1, "\a", 1) != 0 || write_all(host, "1\r", 2) != 0) {
                    return 1;
                }
            }
        }
    }
}

static int pass_text(int host) {
    char buffer[queue_size];
    for (;;) {
        struct pollfd ready = {host, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) {
            return 1;
        }
        ssize_t got = take(host, buffer);
        if (got == 0 || got == -2) {
            return got == 0 ? 0 : 1;
        }
        if (got > 0 && write_all(1, buffer, (size_t)got) != 0) {
            return 1;
        }
    }
}

int main(int argc, char** argv) {
    int relay = argc == 5 && strcmp(argv[1], "relay") == 0;
    int key = argc == 5 && strcmp(argv[1], "key") == 0;
    int text = argc == 3 && strcmp(argv[1], "text") == 0;
    if (!relay && !key && !text) {
        fprintf(stderr, "usage: design_floor relay|key HOST AUXILIARY POINT\n"
                        "       design_floor text HOST\n");
        return 2;
    }
    int host = open_line(argv[2], O_RDWR | O_NONBLOCK);
    if (host < 0) {
        perror(argv[2]);
        return 1;
    }
    if (text) {
        return pass_text(host);
    }
    int auxiliary = open_line(argv[3], O_RDWR | O_NONBLOCK);
    int point = open(argv[4], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (auxiliary < 0 || point < 0) {
        perror("open");
        return 1;
    }
    struct pollfd fds[3] = {{host, POLLIN, 0}, {auxiliary, POLLIN, 0}, {point, POLLIN, 0}};
    return serve(fds, relay ? 1 : 2, host, relay);
}
