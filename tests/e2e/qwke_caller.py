#!/usr/bin/python3
"""qwke_caller.py - a remote caller of the real quilon whose offline reader
(MultiMail, driven on its own pseudo-terminal) speaks QWKE.

usage: qwke_caller.py QUILON HOMEDIR DRIVES CALLERDIR SUBJECT

The caller switches QWKE packets on (and his own messages too) in the
configuration menu and downloads. In MultiMail he drops the first subscribed
conference after the main board, subscribes the first unsubscribed one, and
answers the first message of the main board with SUBJECT; he sends the
reader's reply packet, downloads again and opens the new packet in a fresh
reader. Prints "TYPE\t<type>" (the reader's packet type), "SUB1\t<n>" and
"SUB2\t<n>" (the subscribed areas of each packet), "DROP\t<n>", "ADD\t<n>",
"SUBJ\t<subject>" (his reply as the second packet shows it), then the door's
transcript. Exit status as qlnterm.main (77 when a program is missing).
"""
import os
import re
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402

DOWN, UP = "\x1bOB", "\x1bOA"
AREA = re.compile(r"x#x([-+* ])\s+(\d+)\s+(.*?)\s{2,}(\d+|\.)\s+(\d+|\.)\s+\S?#x")


def logon(c):
    """Enter at the colour question and any "Press (Enter)" until the menu's prompt (not taken)."""
    end = time.time() + 40
    while time.time() < end:
        c.pump(0.3)
        tail = c.seen()[c.mark:]
        if b"Command" in tail:
            break
        if tail.rstrip().endswith(b")") or tail.rstrip().endswith(b"?"):
            c.mark = len(c.seen())
            c.send("\r", pause=0)


def download(c, caller_dir):
    """D, the packet taken with rz; its path."""
    c.expect("Command")
    c.send("D\r")
    c.expect("Do you want to download this packet? ")
    c.send("Y\r")
    c.expect("(ENTER)=Start transfer? ")
    c.send("\r")
    for f in os.listdir(caller_dir):
        if f.lower().endswith(".qwk"):
            os.remove(os.path.join(caller_dir, f))
    c.transfer(["rz", "-b", "-y"], caller_dir)
    c.expect("Re-send file (N, y)? ")
    c.send("\r")
    return os.path.join(caller_dir, [f for f in os.listdir(caller_dir) if f.lower().endswith(".qwk")][0])


def areas(t):
    """The area rows on the screen: (row, mark, number)."""
    out = []
    for y, line in enumerate(t.vt.display):
        m = AREA.match(line)
        if m:
            out.append((y, m.group(1), int(m.group(2))))
    return out


def highlighted_row(t):
    """The row of the list's bar (drawn in reverse), or None."""
    for y in range(t.vt.lines):
        if all(t.vt.buffer[y][x].reverse for x in range(10, 20)):
            return y
    return None


def goto(t, row):
    """Moves the bar to a row of the list."""
    end = time.time() + 15
    while time.time() < end:
        at = highlighted_row(t)
        if at == row:
            return
        t.send(DOWN if at is None or at < row else UP, pause=0)
        t.pump(0.2)
    qlnterm.fail("the bar does not reach row %d" % row)


def subscribed(t):
    """The numbers of the areas in the reader's default (subscribed) view."""
    if "Subscribed Areas" not in t.screen():
        qlnterm.fail("the reader does not show the subscribed areas")
    return [n for _, _, n in areas(t)]


def key(t, k, then, settle=0.3):
    t.send(k, pause=0)
    t.wait_screen(re.compile(then), settle=settle)


def first_reader(qwk, home, subject):
    """The subscription changes and the reply; the reply packet's path."""
    os.makedirs(home, exist_ok=True)
    editor = os.path.join(home, "editor.sh")
    # The reader takes an unchanged file (same second) as an empty letter: wait first.
    open(editor, "w").write('#!/bin/sh\nsleep 1.2\necho "Reply with a long subject" >> "$1"\n')
    os.chmod(editor, 0o755)
    t = qlnterm.multimail(qwk, home, editor)
    try:
        t.mm_areas()
        m = re.search(r"Type: (QWKE\S*)", t.screen())
        print("TYPE\t%s" % (m.group(1) if m else t.screen()))
        subs = subscribed(t)
        print("\n".join("SUB1\t%d" % n for n in subs))
        key(t, "L", r"Active Areas")
        key(t, "L", r"All Areas")
        drop = next((y, n) for y, mark, n in areas(t) if mark == "*" and n != 0)
        goto(t, drop[0])
        t.send("U", pause=0)
        end = time.time() + 15
        while not any(mark == " " for _, mark, _ in areas(t)):  # further down the list
            if time.time() >= end:
                qlnterm.fail("the reader lists no unsubscribed area")
            t.send(DOWN, pause=0)
            t.pump(0.2)
        add = next((y, n) for y, mark, n in areas(t) if mark == " ")
        goto(t, add[0])
        t.send("S", pause=0)
        t.pump(0.5)
        marks = {n: mark for _, mark, n in areas(t)}
        if marks.get(drop[1]) != "-" or marks.get(add[1]) != "+":
            qlnterm.fail("the reader did not mark the changes")
        print("DROP\t%d\nADD\t%d" % (drop[1], add[1]))

        while not any(n == 0 for _, _, n in areas(t)):  # back up the list
            t.send(UP, pause=0)
            t.pump(0.2)
        goto(t, next(y for y, _, n in areas(t) if n == 0))
        key(t, "\r", r"Enter: read letter")
        key(t, "\r", r"Msg#: \d+ \(1 of")
        key(t, "r", r"Reply goes to area")
        key(t, "\r", r"Subj: Re:")
        t.send("\x7f" * 80, pause=0.3)  # the offered subject goes
        t.send(subject, pause=0.3)
        key(t, "\r", r"Make letter private\?")
        key(t, "\r", r"tagline")  # the editor has run; no tagline
        key(t, "\x1b", r"Msg#")
        key(t, "\x1b", r"Enter: read letter")
        key(t, "\x1b", r"Make reply packet")
        t.send("!", pause=0)
        t.pump(1.0)
        if "overwrite" in t.screen():
            t.send("\r", pause=0)
            t.pump(1.0)
        up = os.path.join(home, "mmail", "up")
        reps = [f for f in os.listdir(up) if f.lower().endswith(".rep")] if os.path.isdir(up) else []
        if not reps:
            qlnterm.fail("the reader made no reply packet")
        rep = os.path.join(up, reps[0])
        if not any(n.upper() == "TODOOR.EXT" for n in zipfile.ZipFile(rep).namelist()):
            qlnterm.fail("the reply packet has no TODOOR.EXT")
        return rep
    finally:
        t.kill()


def second_reader(qwk, home):
    """The subscribed areas of the next packet and the subject of the caller's reply in it."""
    os.makedirs(home, exist_ok=True)
    t = qlnterm.multimail(qwk, home)
    try:
        t.mm_areas()
        print("\n".join("SUB2\t%d" % n for n in subscribed(t)))
        goto(t, next(y for y, _, n in areas(t) if n == 0))
        key(t, "\r", r"Enter: read letter")
        key(t, "\r", r"Msg#: \d+ \(1 of")
        m = re.search(r"Subj: (.*)", t.screen())
        print("SUBJ\t%s" % m.group(1).rstrip())
    finally:
        t.kill()


def run():
    quilon, home, drives, caller_dir, subject = sys.argv[1:6]
    qlnterm.require("sz", "rz", "zip", "mm")
    c = qlnterm.door(quilon, home, drives, remote=True, log=os.path.join(home, "door-stdout.txt"))
    try:
        logon(c)
        c.expect("Command")
        c.send("C\r")
        c.expect("Receive Messages From You   : No")
        c.expect("Return to Main? ")
        c.send("3")
        c.expect("Return to Main? ")
        c.send("Q")
        c.expect("QWKE Packets (Extended QWK) : Yes")
        c.expect("Return to Main? ")
        c.send("\r")

        first = download(c, caller_dir)
        rep = first_reader(first, os.path.join(caller_dir, "reader1"), subject)
        c.expect("Command")
        c.send("U\r")
        c.expect("now...")
        c.transfer(["sz", "-b", rep], caller_dir)
        c.expect("A total of 1 messages have been imported.", 60)
        c.expect("Press (Enter)")
        c.send("\r")

        second = download(c, caller_dir)
        second_reader(second, os.path.join(caller_dir, "reader2"))
        c.expect("Command")
        c.send("G\r")
        status = c.wait_exit(30)
        if status != 0:
            qlnterm.fail("door ended with status %d" % status)
    finally:
        c.pump(0.3)
        print(c.seen().decode("latin-1"))


qlnterm.main(run)
