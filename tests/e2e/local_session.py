#!/usr/bin/python3
"""local_session.py - drives the real quilon in a local session on a pseudo-terminal.

The door runs as the sysop would start it (quilon QUILON.CFG /L) with the
pseudo-terminal as its console; pyte renders what it draws. The script types
the menu commands given on the command line and checks the screen after each.

usage: local_session.py QUILON HOMEDIR DRIVES STEPS...
  a step is KEYS=TEXT: type KEYS (\\r for Enter), then wait until TEXT is on
  the screen; KEYS=!EXIT waits for the door to end. Exit status 0 when every
  step passed; the final screen is printed either way.
"""
import os
import pty
import select
import struct
import sys
import time
import fcntl
import termios

import pyte

ROWS, COLS = 25, 80


def main():
    quilon, home, drives = sys.argv[1:4]
    steps = sys.argv[4:]
    screen = pyte.Screen(COLS, ROWS)
    stream = pyte.ByteStream(screen)

    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(home)
        env = dict(os.environ)
        env.update({"TERM": "xterm", "QUILON_DRIVES": drives, "LINES": str(ROWS), "COLUMNS": str(COLS)})
        env.pop("QUILON_CONSOLE", None)
        os.execve(quilon, [quilon, "QUILON.CFG", "/L"], env)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))

    def text():
        return "\n".join(screen.display)

    def pump(seconds):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
            if not r:
                return True
            try:
                data = os.read(fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            stream.feed(data)
        return True

    def wait_for(what, seconds=15):
        end = time.time() + seconds
        while time.time() < end:
            if what in text():
                return True
            if not pump(0.1) and what not in text():
                return what in text()
        return what in text()

    ok = True
    status = None
    for step in steps:
        keys, _, want = step.partition("=")
        keys = keys.encode().decode("unicode_escape")
        if want == "!EXIT":
            if keys:
                os.write(fd, keys.encode("latin-1"))
            end = time.time() + 15
            while time.time() < end and pump(0.2):
                pass
            _, st = os.waitpid(pid, 0)
            status = os.waitstatus_to_exitcode(st)
            if status != 0:
                print("door ended with status %d" % status)
                ok = False
            break
        if keys:
            time.sleep(0.1)
            os.write(fd, keys.encode("latin-1"))
        if not wait_for(want):
            print("step %r: %r not on the screen" % (step, want))
            ok = False
            break
        pump(0.2)  # let the rest of the output arrive
    print(text())
    if status is None:
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except OSError:
            pass
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
