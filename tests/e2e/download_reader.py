#!/usr/bin/python3
"""download_reader.py - opens a QWK packet in MultiMail on a pseudo-terminal and
reports what the reader shows: the area list and every message of the areas.

usage: download_reader.py PACKET HOME [areas]

Prints "AREA\t<number>\t<name>\t<total>" per area, then per message
"MSG\t<area name>\t<number>\t<date>\t<from>\t<to>\t<subject>" followed by
"LINE\t<text>" for each text line on the screen. With "areas" only the area
list is read, page by page on a screen of 400 rows (a packet of a thousand
conferences). Exit status as qlnterm.main: a screen the reader should not
show (a packet it cannot open) fails.
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402

DOWN, LEFT = "\x1bOB", "\x1bOD"
# A row of the area list; a long list has its scroll bar mark before the frame.
AREA = re.compile(r"x#x\s+(\d+)\s+(.*?)\s{2,}(\d+|\.)\s+(\d+|\.)\s+\S?#x")
ACTIVE = re.compile(r"Active Areas \((\d+)\)")
HEADER = re.compile(r"Msg#: (\d+) \((\d+) of (\d+)\)\s+Date: (.*)$")


def run():
    packet, home = sys.argv[1], sys.argv[2]
    areas_only = sys.argv[3:4] == ["areas"]
    t = qlnterm.multimail(packet, home, rows=400 if areas_only else 25)
    t.mm_areas()
    areas = {}
    idle = 0
    while True:
        fresh = 0
        for line in t.vt.display:
            m = AREA.match(line)
            if m and int(m.group(1)) not in areas:
                areas[int(m.group(1))] = (m.group(2).strip(), 0 if m.group(3) == "." else int(m.group(3)))
                fresh += 1
        idle = 0 if fresh else idle + 1
        active = ACTIVE.search(t.screen())
        # The count includes the personal area, which has no number.
        if not areas_only or idle > 2 or not active or len(areas) + 1 >= int(active.group(1)):
            break
        t.send(DOWN * 380, pause=0)  # a page further down (a vt100 has no page keys)
        t.pump(0.5)
    if not areas:
        qlnterm.fail("the area list shows no area")
    areas = [(number, name, total) for number, (name, total) in areas.items()]
    for number, name, total in areas:
        print("AREA\t%d\t%s\t%d" % (number, name, total))
    if areas_only:
        return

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
