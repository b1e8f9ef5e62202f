#!/usr/bin/python3
"""qlncfg_pty.py - the real qlncfg on a pseudo-terminal: the menu, a field, its
help, a refused and a created directory, saving.

usage: qlncfg_pty.py QLNCFG WORKDIR (an empty directory, drive C:)
Exit status as qlnterm.main.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402


def run():
    exe, work = sys.argv[1], sys.argv[2]
    env = dict(os.environ, TERM="xterm-256color", QUILON_DRIVES="C=" + work)
    env.pop("QUILON_CONSOLE", None)
    t = qlnterm.Term.console([exe, "C:\\QUILON.CFG"], work, env)

    def keys(k):
        t.send(k, pause=0)
        t.pump(0.15)
    t.wait_screen("Quillon Configuration Main Menu")
    keys(b"a")
    t.wait_screen("General Information #1")
    keys(b"netid\r")
    keys(b"\x1bOP")  # F1 (on the next field, the BBS name)
    t.wait_screen("Name of Your BBS")
    keys(b"\x1b")
    t.wait_screen("Your bbs' Net ID")
    keys(b"\x1b")
    t.wait_screen("[B]  General Information #2")
    keys(b"d")  # Files and Directories: a bad directory, then a new one with parents
    t.wait_screen("Main BBS Subdirectory Name")
    keys(b"QWK\r")
    t.wait_screen("MUST be at least 5 characters in length!")
    keys(b" ")
    t.wait_screen("Main BBS Subdirectory Name")
    keys(b"\x1bc")  # Alt-C
    keys(b"c:\\bbs\\main\x1b")
    t.wait_screen("[E]  Network Definitions")
    keys(b"\x1b")
    t.wait_screen("Save Configuration file (Y, n)?")
    keys(b"\r")
    status = t.wait_exit(10)
    with open(os.path.join(work, "QUILON.CFG"), "rb") as f:
        first = f.read().split(b"\r\n")[0]
    if not os.path.isdir(os.path.join(work, "BBS", "MAIN")):
        qlnterm.fail("C:\\BBS\\MAIN was not created under %s" % work)
    if status != 0 or first != b"NETID":
        qlnterm.fail("status %d, first line %r" % (status, first))


qlnterm.main(run)
