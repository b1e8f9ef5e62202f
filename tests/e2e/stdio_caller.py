#!/usr/bin/python3
"""stdio_caller.py - the door with the caller on its own standard streams.

usage: stdio_caller.py QUILON HOMEDIR DRIVES STEPS...
  The door runs as a Linux BBS starts it for a telnet or SSH caller
  (QUILON_COM1=stdio, no console): stdin, stdout and stderr are all the
  caller's pseudo-terminal. The steps are qlnterm's KEYS=TEXT. Fails when a
  start-up note meant for the sysop ("quilon: ...") reaches the caller.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402


def run():
    quilon, home, drives = sys.argv[1:4]
    t = qlnterm.door(quilon, home, drives, args=["QUILON.CFG"], env={"QUILON_COM1": "stdio"})
    status = t.run_steps(sys.argv[4:])
    print(t.screen())
    if b"quilon: " in t.raw:
        qlnterm.fail("a note for the sysop reached the caller's screen")
    if status is not None and status != 0:
        qlnterm.fail("the door ended with status %d" % status)


qlnterm.main(run)
