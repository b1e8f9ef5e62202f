#!/usr/bin/python3
"""remote_session.py - a remote caller of the real quilon on COM1, a pseudo-terminal.

usage: remote_session.py QUILON HOMEDIR DRIVES STEPS...
  The door runs as the BBS starts it for a caller (quilon QUILON.CFG, the
  generator's PCBOARD.SYS naming COM1) with a headless console; the door's
  messages go to HOMEDIR/door.err. The steps are qlnterm's KEYS=TEXT
  (=!HANGUP drops the call). Prints the final screen and "status N" when the
  door ended; exit status as qlnterm.main (a door that ends with a non-zero
  status fails).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402

qlnterm.main(lambda: qlnterm.session(remote=True))
