#!/usr/bin/env python3
"""A small host application for the touch-panel terminal (standard library only).

It opens the terminal's host port like any serial port, shows the idle
screen, asks the operator a question on the keypad screen, shows the answer
on the text screen, waits for the operator's acknowledge and goes back to
the idle screen. A message of the auxiliary device that the terminal relays
meanwhile (8 characters, sent to the host as soon as it arrives, so it can
come before a key code, READY or A) is printed and passed over.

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
RELAY_LENGTH = 8      # a relayed auxiliary message; key codes are 1 character

# Console controls the terminal obeys in host text (after SCR3's READY):
HOME = b"\x0b"        # 11: cursor to row 1, column 1
DOWN = b"\x1f"        # 31: cursor down a row (28 right, 29 left, 30 up)
TEXT_ROW = 4          # the text starts here: below row 1, where the relay and
                      # the acknowledge's touch reports are shown, and far
                      # above SCR3's OK button (rows 20-22), so rows 4-19 are
                      # free for 16 lines and nothing scrolls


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

    def reply(self, limit):
        """The terminal's next answer (a key code, READY, A); relayed
        auxiliary messages that come before it are handed to on_relay."""
        while True:
            line = self.read_line(limit)
            if len(line) != RELAY_LENGTH:
                return line
            self.on_relay(line)

    def on_relay(self, message):
        print("relayed from the auxiliary device:", message, flush=True)

    def expect(self, wanted, limit=10.0):
        line = self.reply(limit)
        if line != wanted:
            raise ValueError("expected %r from the terminal, got %r" % (wanted, line))

    def place_text(self, row):
        """Puts the text screen's cursor at column 1 of row (2-19), in a
        write of its own: a chunk longer than what is left of the cursor's
        row is printed after a line end, which on row 24 would scroll."""
        self.send(HOME + DOWN * (row - 1))
        time.sleep(0.1)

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
    key = terminal.reply(ANSWER_LIMIT)               # the key code: 1 0 4 5 8 9 or C
    print("the operator answered", key, flush=True)
    terminal.send_line("SCR3")                       # the text screen
    terminal.expect("READY")
    terminal.place_text(TEXT_ROW)                    # not where SCR3 left the cursor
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
