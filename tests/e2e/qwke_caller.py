#!/usr/bin/python3
"""qwke_caller.py - a remote caller of the real quilon whose offline reader
(MultiMail, driven on its own pseudo-terminal) speaks QWKE.

usage: qwke_caller.py QUILON HOMEDIR DRIVES CALLERDIR SUBJECT SPOOF

The caller switches QWKE packets on (and his own messages too) in the
configuration menu and downloads. In MultiMail he drops the first subscribed
conference after the main board, subscribes the first unsubscribed one, and
answers the first message of the main board with SUBJECT. Before he sends
the reader's reply packet, a "From: SPOOF" line is put at the top of the
reply's text (as a reader that lets him type any sender would write it).
He downloads again and opens the new packet in a fresh reader. Prints
"TYPE\t<type>" (the reader's packet type), "SUB1\t<n>" and "SUB2\t<n>" (the
subscribed areas of each packet), "DROP\t<n>", "ADD\t<n>", "SUBJ\t<subject>"
and "FROM\t<sender>" (his reply as the second packet shows it), then the
door's transcript. Exit status as qlnterm.main (77 when a program is missing).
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


def until(t, holds, what, seconds=15):
    """Reads the program's output until holds() is true; fails after seconds."""
    end = time.time() + seconds
    while not holds():
        if t.closed or time.time() >= end:
            qlnterm.fail(what)
        t.pump(0.05)


def download(c, caller_dir):
    """D, the packet taken with rz (ended once the door's side is over); its path."""
    c.expect("Command")
    c.send("D\r", pause=0)
    c.expect("Do you want to download this packet? ")
    c.send("Y\r", pause=0)
    c.expect("(ENTER)=Start transfer? ")
    c.send("\r", pause=0)
    for f in os.listdir(caller_dir):
        if f.lower().endswith(".qwk"):
            os.remove(os.path.join(caller_dir, f))
    c.transfer(["rz", "-b", "-y"], caller_dir, until="Re-send file")
    c.expect("Re-send file (N, y)? ")
    c.send("\r", pause=0)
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


def step(t, keys, moved, what):
    """Types keys and reads until moved() says the reader has redrawn."""
    t.send(keys, pause=0)
    until(t, moved, what)


def goto(t, row):
    """Moves the bar to a row of the list, one key at a time, each move seen."""
    for _ in range(40):
        at = highlighted_row(t)
        if at == row:
            return
        step(t, DOWN if at is None or at < row else UP, lambda: highlighted_row(t) != at,
             "the bar does not move towards row %d" % row)
    qlnterm.fail("the bar does not reach row %d" % row)


def subscribed(t):
    """The numbers of the areas in the reader's default (subscribed) view."""
    if "Subscribed Areas" not in t.screen():
        qlnterm.fail("the reader does not show the subscribed areas")
    return [n for _, _, n in areas(t)]


def key(t, k, then):
    t.send(k, pause=0)
    t.wait_screen(re.compile(then), settle=0.05)


def with_from_line(rep, sender):
    """The reply packet again, a "From:" line naming sender at the top of each text."""
    with zipfile.ZipFile(rep) as z:
        members = [(info.filename, z.read(info)) for info in z.infolist()]
    out = []
    for name, data in members:
        if name.upper().endswith(".MSG"):
            pos, msg = 128, bytearray(data[:128])
            while pos + 128 <= len(data):
                header = bytearray(data[pos:pos + 128])
                blocks = int(header[116:122])
                text = b"From: " + sender.encode("latin-1") + b"\xe3" + data[pos + 128:pos + blocks * 128].rstrip(b" ")
                text = text.ljust((len(text) + 127) // 128 * 128, b" ")
                header[116:122] = str(len(text) // 128 + 1).encode().ljust(6)
                msg += header + text
                pos += blocks * 128
            data = bytes(msg)
        out.append((name, data))
    os.remove(rep)
    with zipfile.ZipFile(rep, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in out:
            z.writestr(name, data)


def first_reader(qwk, home, subject):
    """The subscription changes and the reply; the reply packet's path."""
    os.makedirs(home, exist_ok=True)
    editor = os.path.join(home, "editor.sh")
    # The reader takes a file whose time is unchanged as an empty letter: the
    # editor sets another one, so nobody waits for the clock's next second.
    open(editor, "w").write('#!/bin/sh\necho "Reply with a long subject" >> "$1"\ntouch -d @1000000000 "$1"\n')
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
        until(t, lambda: any(n == 0 for _, _, n in areas(t)), "the reader lists no areas")
        drop = next((y, n) for y, mark, n in areas(t) if mark == "*" and n != 0)
        goto(t, drop[0])
        step(t, "U", lambda: ("-", drop[1]) in [(mark, n) for _, mark, n in areas(t)],
             "the reader did not mark the area dropped")
        for _ in range(40):  # further down the list
            if any(mark == " " for _, mark, _ in areas(t)):
                break
            before = t.screen()
            step(t, DOWN, lambda: t.screen() != before, "the reader lists no unsubscribed area")
        add = next((y, n) for y, mark, n in areas(t) if mark == " ")
        goto(t, add[0])
        step(t, "S", lambda: ("+", add[1]) in [(mark, n) for _, mark, n in areas(t)],
             "the reader did not mark the area subscribed")
        print("DROP\t%d\nADD\t%d" % (drop[1], add[1]))

        for _ in range(40):  # back up the list
            if any(n == 0 for _, _, n in areas(t)):
                break
            before = t.screen()
            step(t, UP, lambda: t.screen() != before, "the main board is not in the list")
        goto(t, next(y for y, _, n in areas(t) if n == 0))
        key(t, "\r", r"Enter: read letter")
        key(t, "\r", r"Msg#: \d+ \(1 of")
        key(t, "r", r"Reply goes to area")
        key(t, "\r", r"Subj: Re:")
        t.send("\x7f" * 80, pause=0)  # the offered subject goes
        until(t, lambda: "Subj: Re:" not in t.screen(), "the offered subject stays")
        t.send(subject, pause=0)
        until(t, lambda: subject in t.screen(), "the subject is not typed")
        key(t, "\r", r"Make letter private\?")
        key(t, "\r", r"tagline")  # the editor has run; no tagline
        key(t, "\x1b", r"Msg#")
        key(t, "\x1b", r"Enter: read letter")
        key(t, "\x1b", r"Make reply packet")
        up = os.path.join(home, "mmail", "up")

        def reps():
            return [f for f in os.listdir(up) if f.lower().endswith(".rep")] if os.path.isdir(up) else []
        t.send("!", pause=0)
        # The packet is complete once the reader is back at its list.
        until(t, lambda: "overwrite" in t.screen() or (reps() and "Make reply packet" in t.screen()),
              "the reader made no reply packet")
        if "overwrite" in t.screen():
            t.send("\r", pause=0)
            until(t, lambda: reps() and "overwrite" not in t.screen(), "the reader made no reply packet")
        rep = os.path.join(up, reps()[0])
        if not any(n.upper() == "TODOOR.EXT" for n in zipfile.ZipFile(rep).namelist()):
            qlnterm.fail("the reply packet has no TODOOR.EXT")
        return rep
    finally:
        t.kill()


def second_reader(qwk, home):
    """The subscribed areas of the next packet, the subject and sender of the caller's reply in it."""
    os.makedirs(home, exist_ok=True)
    t = qlnterm.multimail(qwk, home)
    try:
        t.mm_areas()
        print("\n".join("SUB2\t%d" % n for n in subscribed(t)))
        goto(t, next(y for y, _, n in areas(t) if n == 0))
        key(t, "\r", r"Enter: read letter")
        key(t, "\r", r"Msg#: \d+ \(1 of")
        until(t, lambda: re.search(r"Subj: .*\S", t.screen()), "the letter has no subject line")
        print("SUBJ\t%s" % re.search(r"Subj: (.*)", t.screen()).group(1).rstrip())
        print("FROM\t%s" % re.search(r"From: (.*?)(\s{2,}|$)", t.screen(), re.M).group(1))
    finally:
        t.kill()


def run():
    quilon, home, drives, caller_dir, subject, spoof = sys.argv[1:7]
    qlnterm.require("sz", "rz", "zip", "mm")
    c = qlnterm.door(quilon, home, drives, remote=True, log=os.path.join(home, "door-stdout.txt"))
    try:
        c.expect("Press (Enter)")
        c.send("\r", pause=0)
        c.expect("Command")
        c.send("C\r", pause=0)
        c.expect("Receive Messages From You   : No")
        c.expect("Return to Main? ")
        c.send("3", pause=0)
        c.expect("Return to Main? ")
        c.send("Q", pause=0)
        c.expect("QWKE Packets (Extended QWK) : Yes")
        c.expect("Return to Main? ")
        c.send("\r", pause=0)

        first = download(c, caller_dir)
        rep = first_reader(first, os.path.join(caller_dir, "reader1"), subject)
        with_from_line(rep, spoof)
        c.expect("Command")
        c.send("U\r", pause=0)
        c.expect("now...")
        c.transfer(["sz", "-b", rep], caller_dir, until="Now verifying")
        c.expect("A total of 1 messages have been imported.", 60)
        c.expect("Press (Enter)")
        c.send("\r", pause=0)

        second = download(c, caller_dir)
        second_reader(second, os.path.join(caller_dir, "reader2"))
        c.expect("Command")
        c.send("G\r", pause=0)
        status = c.wait_exit(30)
        if status != 0:
            qlnterm.fail("door ended with status %d" % status)
    finally:
        c.pump(0.05)
        print(c.seen().decode("latin-1"))


qlnterm.main(run)
