#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a whole conversation of the kind the terminal or the installer
meets: a prompt answered on the keypad, host text acknowledged, relayed
messages, faults at each kind of wait. The input formats are described in
terminal_script.hpp, console_fuzzer.cpp and drvsetup_fuzzer.cpp. Seeds are
named seed-*; inputs kept because they once found a fault are named
regress-* and are not written here. Run it again after changing a seed:

    fuzz/make_seeds.py
"""

import pathlib

HERE = pathlib.Path(__file__).resolve().parent

# --- terminal scripts -------------------------------------------------------

NEXT = b"\xff\x00"
BREAK = b"\xff\xf0"
TERMINATE = b"\xff\xf1"
HANG_UP = b"\xff\xf2"  # the pointing device: its end
FAILURE = b"\xff\xf3\x00"  # the pointing device fails


def repeat(times):
    """The chunk before arrives `times` more times, a tick apart."""
    return b"\xff\xf4" + bytes([times])


def line_error(byte):
    return b"\xff\xf3" + bytes([byte])


def data(text):
    raw = text.encode("latin-1") if isinstance(text, str) else text
    return raw.replace(b"\xff", b"\xff\xff")


def pause(ticks):
    """A pause of at least `ticks` clock ticks (273 are 15 seconds)."""
    if ticks <= 0x7F:
        return b"\xff" + bytes([ticks])
    units = min(0xEF - 0x7F, -(-ticks // 64))
    return b"\xff" + bytes([0x7F + units])


def header(duration=0, redirected=False, cursor=None, answers=False, failing=0, other_reason=False):
    flags = duration | (4 if redirected else 0) | (8 if cursor else 0) | (16 if answers else 0)
    row, column = cursor or (0, 0)
    return bytes([flags, failing | (0x40 if other_reason else 0), row, column])


def stream(*parts):
    return b"".join(part if isinstance(part, bytes) else data(part) for part in parts)


def script(head, *streams):
    return head + NEXT.join(streams)


def touch(report):
    return report + "\r\n"


RELEASED = touch("0")
KEY = {key: touch(report) for key, report in {
    "1": "00005,007", "0": "00060,007", "4": "00005,013", "5": "00060,013",
    "8": "00005,021", "9": "00060,021", "C": "00035,021"}.items()}
ACK = touch("00035,021")
NO_KEY = touch("00035,007")
EOT = "\x04"


def shown(line):
    """A host line that shows a screen: the ports are suspended while the
    pop-up utility runs, so what the host sends next comes a little later."""
    return line + "\r", pause(5)


def host_seeds():
    h = header()
    return {
        "scr0": script(h, stream(*shown("SCR0"))),
        "scr4-then-any": script(h, stream(*shown("SCR4"), *shown("SCR5"), *shown("SCR27"))),
        "silent-screens": script(h, stream("SCR12\rSCR18\rSCR19\r", *shown("SCR0"))),
        "unknown-commands": script(h, stream("SCR99\r", "HELLO\r", *shown("SCR4"), "SCRABC\r", "SCR1234\r",
                                             *shown("SCR0"))),
        "prompt-key": script(h, stream("SCR1\rENTER CODE\r", pause(20), *shown("SCR2"), *shown("SCR4")),
                             stream(RELEASED, pause(5), KEY["1"])),
        "prompt-every-key": script(
            h, stream(*[part for k in "1045895C" for part in ("SCR1\rKEY " + k + "\r", pause(10), *shown("SCR0"))]),
            stream(*[RELEASED + NO_KEY + RELEASED + KEY[k] for k in "1045895C"])),
        "prompt-line-feeds": script(h, stream("SCR1\r\nPRO\nMPT\r\n", pause(10), "\n\n\r", *shown("SCR0")),
                                    stream(RELEASED, KEY["C"])),
        "prompt-reminder-beeps": script(h, stream("SCR1\rWAITING\r", pause(10), *shown("SCR0")),
                                        stream(pause(600), RELEASED, pause(300), KEY["9"])),
        "prompt-split-chunks": script(h, stream("SC", pause(3), "R1", pause(1), "\rPRO", pause(7), "MPT\r",
                                                pause(50), "SCR0", pause(2), "\r"),
                                      stream(RELEASED, pause(9), KEY["5"])),
        "prompt-in-step-14": script(h, stream(*shown("SCR4"), "SCR1\rLATE\r", pause(10), "NEXT\r", pause(10),
                                              *shown("SCR0")),
                                    stream(pause(15), RELEASED, KEY["8"])),
        "text-ack": script(h, stream(*shown("SCR3"), "HELLO\r\nWORLD", pause(5), "MORE TEXT", pause(5), EOT,
                                     pause(20), *shown("SCR0")),
                           stream(pause(30), RELEASED, NO_KEY, ACK)),
        "text-then-keypad": script(h, stream(*shown("SCR3"), "AB\r\nCD", pause(2), EOT, pause(40), *shown("SCR2"),
                                             pause(40), *shown("SCR4"), *shown("SCR0")),
                                   stream(pause(10), RELEASED, ACK, pause(50), RELEASED, KEY["8"])),
        "text-nested": script(h, stream(*shown("SCR3"), "OUTER", pause(2), EOT, pause(30), *shown("SCR3"),
                                        "INNER", pause(2), EOT, pause(30), *shown("SCR0")),
                              stream(pause(10), RELEASED, ACK, pause(40), RELEASED, ACK)),
        "text-eot-glyph": script(h, stream(*shown("SCR3"), "\n" + EOT, pause(2), "ABC" + EOT, pause(2),
                                           EOT + "SCR4\r", pause(30), *shown("SCR0")),
                                 stream(pause(10), RELEASED, ACK)),
        "text-escapes": script(h, stream(*shown("SCR3"), "\x1b[2J\x1b]0;title\x07\x9b31m\x00\xff\x7f", pause(2),
                                         "\t\x0b\x0c\x1c\x1d\x1e\x1f" + "X" * 300, pause(2), EOT, pause(30),
                                         *shown("SCR0")),
                               stream(pause(20), RELEASED, ACK)),
        "prompt-escapes": script(h, stream("SCR1\r\x1b[31mRED\x9b\x07" + "P" * 120 + "\r", pause(10),
                                           *shown("SCR0")),
                                 stream(RELEASED, KEY["0"])),
        "relay-then-host": script(h, stream(pause(10), *shown("SCR0")), stream(), stream("MSG00001\r")),
        "overflow-while-keypad": script(h, stream("SCR1\rPROMPT\r", pause(5), "Z" * 600, pause(50), "SCR0\r"),
                                        stream(pause(20), RELEASED, KEY["4"])),
        "line-error": script(h, stream("SCR", line_error(ord("4")), "\r", *shown("SCR0"))),
        "host-hangs-up": script(h, stream(*shown("SCR4"), pause(10), HANG_UP)),
        "host-hangs-up-in-text": script(h, stream(*shown("SCR3"), "TEXT", pause(10), HANG_UP)),
        "device-ends": script(h, stream("SCR1\rPROMPT\r"), stream(RELEASED, NO_KEY, HANG_UP)),
        "device-fails": script(h, stream("SCR1\rPROMPT\r"), stream(RELEASED, pause(20), FAILURE)),
        "break-in-host-wait": script(h, stream(*shown("SCR4"), pause(30), BREAK, pause(5), "SCR0\r")),
        "break-in-keypad": script(h, stream("SCR1\rPROMPT\r"), stream(pause(20), BREAK, RELEASED, KEY["1"])),
        "terminate": script(h, stream(*shown("SCR4"), pause(30), TERMINATE)),
        "command-no-memory": script(header(failing=1), stream(*shown("SCR4"))),
        "command-fails": script(header(failing=2, other_reason=True), stream("SCR1\rP\r", pause(10),
                                                                             *shown("SCR0")),
                                stream(RELEASED, KEY["1"])),
        "slow-command-loses-input": script(header(duration=2), stream("SCR4\r", pause(10), "LOST\r", pause(60),
                                                                      *shown("SCR0"))),
        "cursor-row-25": script(header(cursor=(25, 80)), stream("SCR1\rBOTTOM\r", pause(10), "SCR99\r",
                                                                *shown("SCR0")),
                                stream(RELEASED, KEY["1"])),
        "cursor-off-screen": script(header(cursor=(200, 200)), stream(*shown("SCR3"), "T" * 90, pause(2), EOT,
                                                                      pause(20), *shown("SCR0")),
                                    stream(pause(10), RELEASED, ACK)),
        "redirected-fault": script(header(redirected=True), stream(*shown("SCR4"), "x" * 520)),
        "long-line": script(h, stream("L" * 1000 + "\r", *shown("SCR0"))),
        "longest-line": script(h, stream("L" * 500, repeat(66), "\r", *shown("SCR0"))),
        "flood-while-keypad": script(h, stream("SCR1\rPROMPT\r", pause(5), "F" * 4000, repeat(255), pause(10),
                                               "SCR0\r"),
                                     stream(pause(400), RELEASED, KEY["1"])),
    }


def messages(*lines):
    """Auxiliary lines, each arriving on its own: the host's answer to one
    shows a screen, and the ports drop what waits while it is drawn."""
    return tuple(part for line in lines for part in (line, pause(5)))


def auxiliary_seeds():
    h = header(answers=True)
    return {
        "relay-one": script(header(), stream("ABCDEFGH\r"), stream(), stream(pause(5), *shown("SCR0"))),
        "relay-crlf": script(h, stream(*messages("ABCDEFGH\r\n", "IJKLMNOP\r\n", "QRSTUVWX\r\n"))),
        "wrong-lengths": script(h, stream("SEVENCH\r", "NINECHARS\r", "\r", "\n\r", "EIGHT8CH\r")),
        "line-feeds": script(h, stream(*messages("\nABCDEFGH\r", "ABC\nDEFG\r", "AB\n\rCDEF\r", "ABCD\nEFGH\r"))),
        "split-chunks": script(h, stream("ABC", pause(3), "DEF", pause(1), "GH", pause(40), "\r", pause(5),
                                         "12345678\r")),
        "relay-then-prompt": script(header(), stream("MSG00001\r"), stream(RELEASED, KEY["1"]),
                                    stream(pause(5), "SCR1\rPROMPT\r", pause(20), *shown("SCR0"))),
        "relay-while-keypad": script(header(), stream(pause(30), "MSG00002\r", pause(30), "MSG00003\r"),
                                     stream(pause(60), RELEASED, KEY["0"]),
                                     stream("SCR1\rPROMPT\r", pause(80), *shown("SCR0"), *shown("SCR0"))),
        "relay-escapes": script(h, stream(*messages("\x1b[2J\x07\x9b\r", "\x1b]0;xx\r", "\xff\x00\x7f\x01ABCD\r"))),
        "relay-row-1-then-fault": script(header(), stream("ABCDEFGH\r"), stream(), stream(pause(5), HANG_UP)),
        "line-error": script(h, stream("ABCD", line_error(ord("E")), "FGH\r")),
        "hang-up": script(h, stream("ABCDEFGH\r", pause(10), HANG_UP)),
        "overflow": script(h, stream("Q" * 600 + "\r")),
        "overflow-while-text": script(header(), stream(pause(20), "O" * 600),
                                      stream(pause(40), RELEASED, ACK),
                                      stream(*shown("SCR3"), "TEXT", pause(2), EOT, pause(50), *shown("SCR0"))),
        "device-ends-at-start": script(header(), stream(), stream(HANG_UP), stream("SCR1\rP\r")),
        "device-fails": script(header(), stream(), stream(RELEASED, FAILURE), stream("SCR1\rP\r")),
        "device-no-newline": script(header(), stream(), stream("0\r", "00005,007\r", "0\n\r00060,021"),
                                    stream("SCR1\rP\r", pause(10), "SCR1\rQ\r")),
        "device-odd-reports": script(header(), stream(), stream(touch("0100,007"), touch("06"), touch("01"),
                                                                touch(" 05,013"), touch("00A"), RELEASED, KEY["5"]),
                                     stream("SCR1\rP\r", pause(10), *shown("SCR0"))),
        "break": script(h, stream("ABCDEFGH\r", pause(20), BREAK)),
        "terminate": script(h, stream("ABCDEFGH\r", pause(20), TERMINATE)),
    }


# --- console operations -----------------------------------------------------

def text_op(op, text):
    raw = text.encode("latin-1") if isinstance(text, str) else text
    if len(raw) < 0xF0:
        return bytes([op, len(raw)]) + raw
    units = -(-len(raw) // 64)
    raw = raw.ljust(units * 64, b".")
    return bytes([op, 0xEF + units]) + raw


def prints(text):
    return text_op(0, text)


def prints_line(text):
    return text_op(1, text)


def move(row, column):
    return bytes([2, row, column])


CLEAR, BELL, END_OF_LINE, RENDER = bytes([3]), bytes([4]), bytes([6]), bytes([7])


def number(value):
    return bytes([5]) + (value & 0xFFFFFFFF).to_bytes(4, "big")


def drawn_over(row, column):
    return bytes([8, row + 64, column + 64])


def console_seeds():
    return {
        "hello": prints("HELLO") + RENDER,
        "escapes-in-data": prints("\x1b[2J\x1b]0;t\x07\x9b31m\x1b\x84\x85") + RENDER + prints_line("\x00\x7f\xff"),
        "relay-row-1": move(1, 1) + prints("ABCDEFGH") + RENDER + move(1, 2) + prints_line("00035,021"),
        "long-at-column-10": move(5, 10) + prints("x" * 100) + RENDER,
        "string-of-300": prints("y" * 300) + RENDER,
        "controls": prints("a\tb\x0bc\x0cd\re\nf\x1cg\x1dh\x1ei\x1fj") + RENDER,
        "scroll-many": b"".join(prints_line("LINE %02d" % i) for i in range(30)) + RENDER,
        "scroll-batched": b"".join(prints_line("ROW %02d" % i) + (RENDER if i % 7 == 0 else b"")
                                   for i in range(50)),
        "row-25": move(25, 1) + prints("STATUS LINE" + "s" * 75) + RENDER + prints_line("more") + RENDER,
        "column-80": move(3, 80) + prints("Z") + RENDER + prints("W") + RENDER,
        "bells": BELL + prints("\x07\x07") + BELL + RENDER,
        "error-report": move(1, 9) + prints("ERROR") + number(53) + prints("AT LINE") + number(20) + END_OF_LINE
                        + number(-2147483648) + RENDER,
        "bad-moves": move(0, 1) + move(26, 1) + move(1, 81) + move(255, 255) + RENDER,
        "drawn-over": prints_line("BEFORE") + RENDER + drawn_over(23, 1) + prints_line("AFTER") + RENDER
                      + drawn_over(-40, 100) + RENDER,
        "clear": prints("x" * 500) + RENDER + CLEAR + RENDER + prints("fresh"),
    }


# --- installer inputs -------------------------------------------------------

def drvsetup_seeds():
    three = b"first screen\r\nsecond line\r\nthird\r\n"
    full = b"".join(b"slot %02d text\r\n" % i for i in range(1, 20))
    return {
        "drive-path": b"C:\\DRIVERS\\POINT.SYS\0" + three,
        "drive-only": b"A:POINT.SYS\0" + b"one\ntwo\nthree",
        "unix-path": b"/usr/lib/touchpanel/point.sys\0" + full,
        "plain-name": b"POINT.SYS\0" + b"a\rb\r\r\nc\r",
        "end-mark": b"C:\\POINT.SYS\0" + b"one\ntw\x1ao\nthree\n",
        "cr-before-end": b"x\0" + b"a\r\x1ab\n",
        "long-line": b"C:\\" + b"N" * 90 + b".SYS\0" + b"b" * 100 + b"\r\n" + b"a" * 79 + b"\n" + b"c" * 78 + b"\r\n",
        "config-name": b"D:\\dir\\CONFIG.SYS\0" + three,
        "dot-names": b"C:\\..\0\r\n\r\n",
        "trailing-separator": b"C:\\DRIVERS\\\0" + b"\n" * 20,
        "control-in-name": b"C:\\POINT\r\nDEVICE=EVIL.SYS\0" + three,
    }


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for name, content in seeds.items():
        (folder / ("seed-" + name)).write_bytes(content)


def main():
    write("host", host_seeds())
    write("auxiliary", auxiliary_seeds())
    write("console", console_seeds())
    write("drvsetup", drvsetup_seeds())


if __name__ == "__main__":
    main()
