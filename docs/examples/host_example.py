#!/usr/bin/env python3
"""A small host application for the touch-panel terminal (standard library only).

It opens the terminal's host port like any serial port, shows the idle
screen, asks the operator a question on the keypad screen, shows the answer
on the text screen, waits for the operator's acknowledge and goes back to
the idle screen.

    host_example.py PORT

PORT is a serial port (/dev/ttyUSB0) or the host link of touchpanel-sim
(./host.tty); the program waits up to 30 seconds for it to appear. Exit
status 0 when the conversation went through, 1 when the terminal did not
answer in time or the port failed.
"""

import os
import select
import sys
import termios
import time
import tty

ANSWER_LIMIT = 60.0   # seconds the operator has for a key or the OK touch
SCREEN_PAUSE = 0.5    # the terminal hears nothing while it draws a screen
EOT = b"\x04"


class Terminal:
    """The terminal on the other end of the host port: lines end with CR."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attributes = termios.tcgetattr(self.fd)
        attributes[4] = attributes[5] = termios.B9600   # ispeed, ospeed
        attributes[2] |= termios.CLOCAL | termios.CREAD  # cflag: no modem lines
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)
        self.pending = b""

    def send(self, data):
        while data:
            data = data[os.write(self.fd, data):]

    def send_line(self, line):
        self.send(line.encode("ascii") + b"\r")

    def read_line(self, limit):
        """The next line the terminal sends, without its CR."""
        deadline = time.monotonic() + limit
        while b"\r" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise TimeoutError("the terminal sent no line within %g s" % limit)
            chunk = os.read(self.fd, 256)
            if not chunk:
                raise EOFError("the host port was closed")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\r", 1)
        return line.decode("latin-1")

    def expect(self, wanted, limit=10.0):
        line = self.read_line(limit)
        if line != wanted:
            raise ValueError("expected %r from the terminal, got %r" % (wanted, line))

    def show(self, screen):
        self.send_line(screen)
        time.sleep(SCREEN_PAUSE)


def wait_for_port(path, limit=30.0):
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() >= deadline:
            raise TimeoutError("%s did not appear within %g s" % (path, limit))
        time.sleep(0.05)


def conversation(terminal):
    terminal.show("SCR0")                            # the idle screen
    terminal.send_line("SCR1")                       # the keypad screen and its prompt
    terminal.send_line("HOW MANY BAGS? TOUCH A KEY")
    key = terminal.read_line(ANSWER_LIMIT)           # the key code: 1 0 4 5 8 9 or C
    print("the operator answered", key, flush=True)
    terminal.send_line("SCR3")                       # the text screen
    terminal.expect("READY")
    terminal.send(b"    BAGS: " + key.encode("latin-1") + b"\r\n")
    terminal.send(b"    Touch OK (A) to confirm.\r\n")
    time.sleep(0.3)                                  # EOT must come in a chunk of its own
    terminal.send(EOT)
    terminal.expect("READY")                         # the terminal waits for OK
    terminal.expect("A", ANSWER_LIMIT)               # the acknowledge
    print("the operator confirmed", flush=True)
    terminal.show("SCR0")                            # back to the idle screen


def main(argv):
    if len(argv) != 2:
        print("usage: host_example.py PORT", file=sys.stderr)
        return 2
    try:
        wait_for_port(argv[1])
        conversation(Terminal(argv[1]))
    except (OSError, TimeoutError, EOFError, ValueError) as error:
        print("host_example:", error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
