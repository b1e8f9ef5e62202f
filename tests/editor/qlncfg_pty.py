#!/usr/bin/python3
"""qlncfg_pty.py - the real qlncfg on a pseudo-terminal, one scenario a run:
basic (the menu, a field and its cursor shapes, help, directories, saving),
hand-edited (values fitted to their fields, control characters dropped, lines
inside the frame, the conference file read once typed), usage (no argument,
or more than one), small (a terminal under 80 x 25), unmapped (no
QUILON_DRIVES).

usage: qlncfg_pty.py QLNCFG WORKDIR [SCENARIO] (an empty directory, drive C:)
Exit status as qlnterm.main.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402


FRAME = set("│║")  # the screens' side lines (box styles 2 and 3)


def start(exe, work, args, rows=25, drives=True):
    env = dict(os.environ, TERM="xterm-256color", QUILON_DRIVES="C=" + work)
    env.pop("QUILON_CONSOLE", None)
    if not drives:
        env.pop("QUILON_DRIVES")
    return qlnterm.Term.console([exe] + args, work, env, rows=rows)


def keys(t, k):
    t.send(k, pause=0)
    t.pump(0.15)


def frame_intact(t, rows):
    """Fails unless columns 1 and 80 of the rows hold the frame's side lines."""
    lines = t.vt.display
    for r in rows:
        if lines[r - 1][0] not in FRAME or lines[r - 1][79] not in FRAME:
            qlnterm.fail("row %d drawn over the frame: %r" % (r, lines[r - 1]))


def save_and_exit(t, work):
    """ESC on the main menu, Y at the save prompt: the exit status and the saved lines."""
    keys(t, b"\x1b")
    t.wait_screen("Save Configuration file (Y, n)?")
    keys(t, b"\r")
    status = t.wait_exit(10)
    with open(os.path.join(work, "QUILON.CFG"), "rb") as f:
        return status, f.read().split(b"\r\n")


def basic(exe, work):
    """The menu, a field and its cursor shapes, help, a refused and a created directory, saving."""
    t = start(exe, work, ["C:\\QUILON.CFG"])
    t.wait_screen("Quillon Configuration Main Menu")
    keys(t, b"a")
    t.wait_screen("General Information #1")
    keys(t, b"netid\r")
    # Overwrite mode (the cursor it started with is short) is an underline, insert a block.
    if b"\x1b[4 q" not in t.raw:
        qlnterm.fail("no underline cursor in overwrite mode")
    mark = len(t.raw)
    keys(t, b"\x1b[2~")  # Ins
    if b"\x1b[2 q" not in t.raw[mark:]:
        qlnterm.fail("no block cursor in insert mode")
    keys(t, b"\x1bOP")  # F1 (on the BBS name)
    t.wait_screen("Name of Your BBS")
    keys(t, b"\x1b")
    t.wait_screen("Your bbs' Net ID")
    keys(t, b"\x1b")
    t.wait_screen("[B]  General Information #2")
    keys(t, b"d")  # Files and Directories: a bad directory, then a new one with parents
    t.wait_screen("Main BBS Subdirectory Name")
    keys(t, b"QWK\r")
    t.wait_screen("MUST be at least 5 characters in length!")
    keys(t, b" ")
    t.wait_screen("Main BBS Subdirectory Name")
    keys(t, b"\x1bc")  # Alt-C
    keys(t, b"c:\\bbs\\main\x1b")
    t.wait_screen("[E]  Network Definitions")
    status, saved = save_and_exit(t, work)
    first = saved[0]
    if not os.path.isdir(os.path.join(work, "BBS", "MAIN")):
        qlnterm.fail("C:\\BBS\\MAIN was not created under %s" % work)
    if status != 0 or first != b"NETID":
        qlnterm.fail("status %d, first line %r" % (status, first))


def hand_edited(exe, work):
    """A hand-edited file: a 71-character name and a 62-character command are cut
    to their fields, a blank and Ctrl-Z on line 18 dropped; the long lines stay
    inside the frame; the conference file is read once the node directory is typed."""
    command = b"zip -j -q -r -9 -o -X -D -T -y -m -l -ll" + b" " * 16 + b"-z old"  # 62
    lines = [b"NET", b"City", b"555", b"N" * 71, b"Sysop", b"", b"C:\\PCB", b"C:\\WORK", b"N", b"", b"",
             b"Y", b"", b"Y", b"", b"", b"", b" \x1a", b"10", b"10", b"10", b"10", b"10", b"10",
             b" 1 ", b"ZIP", b"unzip -o", command, b"C:\\REP", b"C:\\QWK", b"", b"", b"", b"", b"Y", b"", b""]
    with open(os.path.join(work, "QUILON.CFG"), "wb") as f:
        f.write(b"\r\n".join(lines) + b"\r\n")
    os.makedirs(os.path.join(work, "NODE"))
    with open(os.path.join(work, "NODE", "QLCONF.@@@"), "wb") as f:  # one conference
        f.write(b"\xf4\x01" + b"\0" * 40 + b"Main Board".ljust(25) + b"\0" * 435)

    t = start(exe, work, ["C:\\QUILON.CFG"])
    t.wait_screen("read with these changes")
    for want in ("Name of your bbs: 71 characters, cut to the field's 42",
                 "Make Archive Command of archiver 1: 62 characters, cut to the field's 40",
                 "Node # this CFG file is for: control characters dropped"):
        t.wait_screen(want)
    keys(t, b" ")
    t.wait_screen("Quillon Configuration Main Menu")
    keys(t, b"a")
    t.wait_screen("General Information #1")
    if t.vt.display[4][35:] != "N" * 42 + " " * 2 + "│":
        qlnterm.fail("the name is not cut to its field: %r" % t.vt.display[4])
    frame_intact(t, range(2, 24))
    keys(t, b"\x1b")
    t.wait_screen("[B]  General Information #2")
    keys(t, b"c")  # the make command: cleared, a new one typed
    t.wait_screen("Archiver Definitions")
    frame_intact(t, range(2, 24))
    keys(t, b"\x1b[B\x1b[B\x1bc")
    keys(t, b"zip -j -q\x1b")
    t.wait_screen("[D]  Files and Directories")
    keys(t, b"e")  # no node directory yet: said inside the frame, the hint line kept
    t.wait_screen("Net ID to use")
    keys(t, b"HUB\r")
    t.wait_screen("Press a Key...")
    t.wait_screen("The BBS Node Subdirectory is not set")
    if "Keys to Change Conference" not in t.vt.display[23] or "Press a Key" in t.vt.display[23]:
        qlnterm.fail("the hint line was drawn over: %r" % t.vt.display[23])
    frame_intact(t, range(2, 24))
    keys(t, b" ")
    t.wait_screen("[A]  General Information #1")
    keys(t, b"d")  # a 40-character invalid directory: its message fits the frame
    t.wait_screen("Main BBS Subdirectory Name")
    keys(t, b"\x1bc" + b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD")
    t.wait_screen("MUST be at least 5 characters in length!")
    t.wait_screen("(ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD)")
    frame_intact(t, range(2, 24))
    keys(t, b" ")
    t.wait_screen("Main BBS Subdirectory Name")
    keys(t, b"\x1bcC:\\PCB\r")
    keys(t, b"\x1bcC:\\NODE\x1b")
    t.wait_screen("[E]  Network Definitions")
    keys(t, b"\r")  # the network screen again: now the conference is there
    t.wait_screen("Net ID to use")
    keys(t, b"\r")
    t.wait_screen("Main Board")
    keys(t, b"7\x1b")
    t.wait_screen("Quillon Configuration Main Menu")
    status, saved = save_and_exit(t, work)
    checks = [(status, 0), (saved[3], b"N" * 42), (saved[17], b""), (saved[27], b"zip -j -q"),
              (saved[5], b"C:\\NODE"), (saved[37], b" 0 , 7 "), (b"\x1a" in b"".join(saved), False)]
    for got, want in checks:
        if got != want:
            qlnterm.fail("saved file: %r, not %r\n%r" % (got, want, saved))


def usage(exe, work):
    """No argument, or more than one: the usage where the layout puts it, the tune, no file."""
    for args, first in (([], "No configuration file name specified!"),
                        (["C:\\QUILON.CFG", "/L"], "Only one configuration file name may be given!")):
        t = start(exe, work, args)
        t.wait_screen(first)
        status = t.wait_exit(10)
        rows = t.vt.display
        if rows[1][21:56] != "Quillon Configuration Program v2.00" or first not in rows[4] or \
                "Proper Syntax: QLNCFG <CONFIG FILE NAME>" not in rows[6]:
            qlnterm.fail("usage not where the layout puts it:\n" + t.screen())
        if t.raw.count(b"\a") != 8 or status != 2:
            qlnterm.fail("%d bells, status %s" % (t.raw.count(b"\a"), status))
    if os.listdir(work):
        qlnterm.fail("files made: %r" % os.listdir(work))


def small(exe, work):
    """A terminal of 80 x 24: said, and nothing touched."""
    t = start(exe, work, ["C:\\QUILON.CFG"], rows=24)
    status = t.wait_exit(10)
    if b"needs a terminal of at least 80 x 25; this one is 80 x 24" not in t.seen() or status != 1:
        qlnterm.fail("status %s" % status)
    if os.listdir(work):
        qlnterm.fail("files made: %r" % os.listdir(work))


def unmapped(exe, work):
    """Without QUILON_DRIVES: said before the main menu, with where drive C: is;
    the screens still work, and leaving without saving makes nothing."""
    t = start(exe, work, ["QUILON.CFG"], drives=False)
    t.wait_screen("QUILON_DRIVES is not set:")
    if "Main Menu" in t.screen():
        qlnterm.fail("the main menu came before the drive map's note")
    for text in ("drive C: is the current directory, " + work, "leave (Esc, then N)"):
        if text not in " ".join(line.strip() for line in t.vt.display):
            qlnterm.fail("the note does not say %r:\n%s" % (text, t.screen()))
    keys(t, b"\r")
    t.wait_screen("Quillon Configuration Main Menu")
    keys(t, b"\x1b")
    t.wait_screen("Save Configuration file (Y, n)?")
    keys(t, b"n")
    status = t.wait_exit(10)
    if status != 0 or os.listdir(work):
        qlnterm.fail("status %s, files made: %r" % (status, os.listdir(work)))


def run():
    exe, work = sys.argv[1], sys.argv[2]
    scenario = sys.argv[3] if len(sys.argv) > 3 else "basic"
    {"basic": basic, "hand-edited": hand_edited, "usage": usage, "small": small,
     "unmapped": unmapped}[scenario](exe, work)


qlnterm.main(run)
