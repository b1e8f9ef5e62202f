#!/usr/bin/python3
"""remote_session.py - a remote caller of the real quilon over a pseudo-terminal pair.

The door runs as the BBS starts it for a caller (quilon QUILON.CFG, the
generator's PCBOARD.SYS naming COM1) with QUILON_COM1 set to the slave side
of a pseudo-terminal pair and a headless console; this script is the caller's
terminal on the master side and renders what the door sends with pyte.

usage: remote_session.py QUILON HOMEDIR DRIVES STEPS...
  a step is KEYS=TEXT: type KEYS (\\r for Enter), then wait until TEXT is on
  the screen; KEYS=!EXIT waits for the door to end; =!HANGUP drops the call
  (closes the caller's side) and waits for the door to end. Prints the final
  screen and "status N" (the door's exit status); exit status 0 when every
  step passed.
"""
import os
import select
import sys
import time

import pyte

ROWS, COLS = 25, 80


def main():
    quilon, home, drives = sys.argv[1:4]
    steps = sys.argv[4:]
    screen = pyte.Screen(COLS, ROWS)
    stream = pyte.ByteStream(screen)

    master, slave = os.openpty()
    slave_name = os.ttyname(slave)
    pid = os.fork()
    if pid == 0:
        os.chdir(home)
        env = dict(os.environ)
        env.update({"QUILON_DRIVES": drives, "QUILON_COM1": slave_name, "QUILON_CONSOLE": "none"})
        null = os.open("/dev/null", os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(null, 1)
        err = os.open(os.path.join(home, "door.err"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        os.dup2(err, 2)
        os.close(master)
        os.close(slave)
        os.setsid()  # no controlling terminal: the line is only the COM port
        os.execve(quilon, [quilon, "QUILON.CFG"], env)
    # The slave stays open here too: a pty whose slave side was closed by all
    # reads as hung up, which would race with the door opening it.

    def text():
        return "\n".join(screen.display)

    def pump(seconds):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([master], [], [], max(0.0, end - time.time()))
            if not r:
                return True
            try:
                data = os.read(master, 65536)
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
            if not pump(0.1):
                break
        return what in text()

    def wait_door(seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            done, st = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(st)
            time.sleep(0.05)
        return None

    ok = True
    status = None
    for step in steps:
        keys, _, want = step.partition("=")
        keys = keys.encode().decode("unicode_escape")
        if want in ("!EXIT", "!HANGUP"):
            if keys:
                os.write(master, keys.encode("latin-1"))
            if want == "!EXIT":
                end = time.time() + 15
                while time.time() < end and pump(0.1):
                    done, st = os.waitpid(pid, os.WNOHANG)
                    if done:
                        status = os.waitstatus_to_exitcode(st)
                        break
                pump(0.1)
            os.close(master)
            master = None
            if status is None:
                status = wait_door()
            if status is None:
                print("the door did not end")
                ok = False
            break
        if keys:
            time.sleep(0.1)
            os.write(master, keys.encode("latin-1"))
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
    else:
        print("status %d" % status)
    os.close(slave)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
