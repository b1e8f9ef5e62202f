#!/usr/bin/python3
"""Renders a captured terminal byte stream with pyte and prints the result.

Usage: pyte_screen.py CAPTURE ROWS COLS [ROW,COL ...]
Prints ROWS display lines, then one line per queried cell (1-based):
"ROW,COL <char> <fg> <bg> <bold> <blink> <reverse>", then
"cursor ROW,COL <visible>". Exit status as qlnterm.main.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402


def run():
    path, rows, cols = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path, "rb") as f:
        screen = qlnterm.render(f.read(), rows, cols)
    out = sys.stdout
    for line in screen.display:
        out.write(line + "\n")
    for q in sys.argv[4:]:
        r, c = (int(x) for x in q.split(","))
        ch = screen.buffer[r - 1][c - 1]
        blink = 1 if screen.blinking.get((r - 1, c - 1)) else 0
        out.write("%d,%d %s %s %s %d %d %d\n" % (r, c, ch.data if ch.data != " " else "_", ch.fg, ch.bg,
                                                 ch.bold, blink, ch.reverse))
    out.write("cursor %d,%d %d\n" % (screen.cursor.y + 1, screen.cursor.x + 1, 0 if screen.cursor.hidden else 1))


qlnterm.main(run)
