#!/usr/bin/python3
"""stdio_caller.py - the door with the caller on its own standard streams.

usage: stdio_caller.py QUILON HOMEDIR DRIVES pty|socket|socket:ERRFILE STEPS...
  The door runs as a Linux BBS starts it for a telnet or SSH caller
  (QUILON_COM1=stdio, no console): stdin, stdout and stderr are all the
  caller's pseudo-terminal, or all one socket (a connection handed over), or
  the socket with stderr sent to the file ERRFILE.
  The steps are qlnterm's KEYS=TEXT. Fails when a start-up note meant for the
  sysop ("quilon: ...") reaches the caller.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402


def run():
    quilon, home, drives, kind = sys.argv[1:5]
    if kind == "pty":
        t = qlnterm.door(quilon, home, drives, args=["QUILON.CFG"], env={"QUILON_COM1": "stdio"})
    else:
        env = dict(os.environ, QUILON_DRIVES=drives, QUILON_WATCH_DIR=qlnterm.watch_dir(), QUILON_COM1="stdio",
                   TERM="dumb")
        env.pop("QUILON_CONSOLE", None)
        t = qlnterm.Term.socket([quilon, "QUILON.CFG"], home, env, err=kind[len("socket:"):] or None)
    status = t.run_steps(sys.argv[5:])
    print(t.screen())
    if b"quilon: " in t.raw:
        qlnterm.fail("a note for the sysop reached the caller's screen")
    if status is not None and status != 0:
        qlnterm.fail("the door ended with status %d" % status)


qlnterm.main(run)
