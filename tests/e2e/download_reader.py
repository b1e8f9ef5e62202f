#!/usr/bin/python3
"""download_reader.py - opens a QWK packet in MultiMail on a pseudo-terminal and
reports what the reader shows: the area list and every message of the areas.

usage: download_reader.py PACKET HOME

Prints "AREA\t<number>\t<name>\t<total>" per area, then per message
"MSG\t<area name>\t<number>\t<date>\t<from>\t<to>\t<subject>" followed by
"LINE\t<text>" for each text line on the screen. Exit status as qlnterm.main:
a screen the reader should not show (a packet it cannot open) fails.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402

DOWN, LEFT = "\x1bOB", "\x1bOD"
AREA = re.compile(r"x#x\s+(\d+)\s+(.*?)\s{2,}(\d+|\.)\s+(\d+|\.)\s+x#x")
HEADER = re.compile(r"Msg#: (\d+) \((\d+) of (\d+)\)\s+Date: (.*)$")


def run():
    packet, home = sys.argv[1], sys.argv[2]
    t = qlnterm.multimail(packet, home)
    t.mm_areas()
    areas = []
    for line in t.vt.display:
        m = AREA.match(line)
        if m:
            areas.append((int(m.group(1)), m.group(2).strip(), 0 if m.group(3) == "." else int(m.group(3))))
    if not areas:
        qlnterm.fail("the area list shows no area")
    for number, name, total in areas:
        print("AREA\t%d\t%s\t%d" % (number, name, total))

    for number, name, total in areas:
        t.send(DOWN, pause=0.2)
        if total == 0:
            continue
        t.send("\r", pause=0)
        t.wait_screen(re.compile(r"Unread in " + re.escape(name)))
        t.send("\r", pause=0)
        for i in range(1, total + 1):
            t.wait_screen(re.compile(r"Msg#: \d+ \(%d of %d\)" % (i, total)))
            lines = [line.rstrip() for line in t.vt.display]
            m = next(HEADER.search(line) for line in lines if HEADER.search(line))

            def field(label):
                return next(line.split(label, 1)[1].split("  ")[0].strip() for line in lines if label in line)
            print("MSG\t%s\t%s\t%s\t%s\t%s\t%s" % (name, m.group(1), m.group(4).strip(), field("From: "),
                                                    field("  To: "), field("Subj: ")))
            for line in lines[6:23]:
                print("LINE\t" + line)
            if i < total:
                t.send("+", pause=0)
        t.send(LEFT, pause=0)
        t.wait_screen("Unread in")
        t.send(LEFT, pause=0)
        t.wait_screen("Active Areas")


qlnterm.main(run)
