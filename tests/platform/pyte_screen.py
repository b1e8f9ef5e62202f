#!/usr/bin/python3
"""Renders a captured terminal byte stream with pyte and prints the result.

Usage: pyte_screen.py CAPTURE ROWS COLS [ROW,COL ...]
Prints ROWS display lines, then one line per queried cell (1-based):
"ROW,COL <char> <fg> <bg> <bold> <blink> <reverse>".
"""
import sys

import pyte


class Screen(pyte.Screen):
    """pyte's screen plus REP (CSI n b), which ncurses uses for runs of one
    character, and the blink attribute, which pyte does not keep."""

    last = " "
    blink = False

    def __init__(self, *args):
        super().__init__(*args)
        self.blinking = {}

    def select_graphic_rendition(self, *attrs, **kwargs):
        # Bright foregrounds (90-97) become "bright<colour>" without pyte's bold,
        # so that bold shows only what SGR 1 said.
        plain, bright = [], None
        for a in attrs or (0,):
            if a in (0, 25):
                self.blink = False
            elif a == 5:
                self.blink = True
            if 90 <= a <= 97:
                bright = "bright" + pyte.graphics.FG_ANSI[a - 60]
                a -= 60
            plain.append(a)
        super().select_graphic_rendition(*plain)
        if bright:
            self.cursor.attrs = self.cursor.attrs._replace(fg=bright)

    def draw(self, data):
        for ch in data:
            self.blinking[(self.cursor.y, min(self.cursor.x, self.columns - 1))] = self.blink
            super().draw(ch)
            self.last = ch

    def repeat_last(self, count=1, *args, **kwargs):
        super().draw(self.last * max(count, 1))


class Stream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last")
    events = pyte.ByteStream.events | {"repeat_last"}


def self_blink(screen, r, c):
    return 1 if screen.blinking.get((r - 1, c - 1)) else 0


def main():
    path, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    screen = Screen(cols, rows)
    stream = Stream(screen)
    with open(path, "rb") as f:
        stream.feed(f.read())
    out = sys.stdout
    for line in screen.display:
        out.write(line + "\n")
    for q in sys.argv[4:]:
        r, c = (int(x) for x in q.split(","))
        ch = screen.buffer[r - 1][c - 1]
        out.write("%d,%d %s %s %s %d %d %d\n" % (r, c, ch.data if ch.data != " " else "_", ch.fg, ch.bg,
                                                 ch.bold, self_blink(screen, r, c), ch.reverse))
    out.write("cursor %d,%d %d\n" % (screen.cursor.y + 1, screen.cursor.x + 1, 0 if screen.cursor.hidden else 1))


main()
