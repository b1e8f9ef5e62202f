#!/usr/bin/python3
"""local_session.py - the real quilon in a local session, its console a pseudo-terminal.

usage: local_session.py QUILON HOMEDIR DRIVES STEPS...
  The door runs as the sysop starts it (quilon QUILON.CFG /L); the steps are
  qlnterm's KEYS=TEXT. Prints the final screen and "status N" when the door
  ended; exit status as qlnterm.main (a door that ends with a non-zero status
  fails).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402

qlnterm.main(lambda: qlnterm.session(remote=False))
