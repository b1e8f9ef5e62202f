#!/usr/bin/python3
"""watch_session.py - the sysop watches a remote caller's session from another terminal.

The door runs for a remote caller on COM1 (a pseudo-terminal, this script is
the caller's terminal) with its local console on a second pseudo-terminal;
`quilon --watch` lists the nodes, and `quilon --watch N` runs on a third. All
three screens are rendered with pyte. The watcher's screen must equal the
local console's, cell for cell (character, colours, bold); the watcher's F10
starts a chat in which both sides type; ESC ends it, Ctrl-] ends watching and
the caller goes on.

usage: watch_session.py QUILON HOMEDIR DRIVES
Prints what failed and the screens; exit status 0 when everything passed.
"""
import fcntl
import os
import select
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402

ROWS, COLS = 25, 80


class Term:
    """One pseudo-terminal pair, its master side rendered by pyte."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.name = os.ttyname(self.slave)
        # qlnterm's screen: pyte taking a bright colour (SGR 90-97) for bold as
        # well made the bold of a cell depend on the colours drawn before it,
        # which differ between the console's and the watcher's histories.
        self.screen = qlnterm.Screen(COLS, ROWS)
        self.stream = qlnterm.Stream(self.screen)
        self.raw = b""

    def pump(self):
        while True:
            r, _, _ = select.select([self.master], [], [], 0)
            if not r:
                return
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.raw += data
            self.stream.feed(data)

    def text(self):
        return "\n".join(self.screen.display)

    def cells(self):
        out = []
        for y in range(ROWS):
            row = self.screen.buffer[y]
            # A blank shows only its background: the foreground ncurses leaves on it is not seen.
            out.append([(c.data, c.bg, c.reverse) if c.data == " " else (c.data, c.fg, c.bg, c.bold, c.reverse)
                        for c in (row[x] for x in range(COLS))])
        return out

    def send(self, data):
        os.write(self.master, data)


def pump_all(terms, seconds):
    end = time.time() + seconds
    while time.time() < end:
        select.select([t.master for t in terms], [], [], 0.05)
        for t in terms:
            t.pump()


def wait_until(terms, cond, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        for t in terms:
            t.pump()
        if cond():
            return True
        select.select([t.master for t in terms], [], [], 0.05)
    for t in terms:
        t.pump()
    return cond()


def wait_exit(pid, terms, seconds):
    """The exit status of pid, or None when it did not end in time; the screens keep up meanwhile."""
    end = time.time() + seconds
    while time.time() < end:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(st)
        pump_all(terms, 0.05)
    return None


def main():
    quilon, home, drives = sys.argv[1:4]
    watch_dir = os.path.join(home, "watch")
    env = dict(os.environ)
    env.update({"QUILON_DRIVES": drives, "QUILON_WATCH_DIR": watch_dir, "TERM": "xterm-256color"})
    env.pop("QUILON_CHARSET", None)

    caller, console, watcher = Term(), Term(), Term()
    door_env = dict(env, QUILON_COM1=caller.name, QUILON_CONSOLE=console.name)
    pid = os.fork()
    if pid == 0:
        os.chdir(home)
        null = os.open("/dev/null", os.O_RDWR)
        os.dup2(null, 0)
        os.dup2(null, 1)
        err = os.open(os.path.join(home, "door.err"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
        os.dup2(err, 2)
        os.setsid()
        os.execve(quilon, [quilon, "QUILON.CFG"], door_env)
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
        return ok

    all_terms = [caller, console, watcher]
    ok = check(wait_until(all_terms, lambda: "Press (Enter)" in caller.text()), "the greeting")
    if ok:
        caller.send(b"\r")
        ok = check(wait_until(all_terms, lambda: "Command" in caller.text()), "the menu prompt")

    # The list of running nodes.
    listing = subprocess.run([quilon, "--watch"], env=env, capture_output=True, text=True, timeout=20)
    check(listing.returncode == 0, "the listing's status %d" % listing.returncode)
    rows = [l.split() for l in listing.stdout.splitlines()[1:]]
    check(len(rows) == 1 and rows[0][0] == "1" and "main menu" in listing.stdout, "the listing: " + listing.stdout)

    wpid = os.fork()
    if wpid == 0:
        os.setsid()
        fcntl.ioctl(watcher.slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(watcher.slave, fd)
        os.execve(quilon, [quilon, "--watch", "1"], env)

    def same():
        return watcher.cells() == console.cells()

    if ok:
        ok = check(wait_until(all_terms, lambda: "Command" in watcher.text() and same()),
                   "the watcher shows the console")
        check("[F10]=Chat ON" in watcher.text(), "the status line on the watcher")
    if ok:
        # The watcher's F10 starts the chat; both sides type into it.
        watcher.send(b"\x1b[21~")
        ok = check(wait_until(all_terms, lambda: "Chat mode on" in caller.text()), "the chat on the caller's screen")
    if ok:
        caller.send(b"hello sysop")
        ok = check(wait_until(all_terms, lambda: "hello sysop" in watcher.text() and same()),
                   "the caller's words on the watcher")
    if ok:
        time.sleep(0.1)
        watcher.send(b"\rhi caller")
        ok = check(wait_until(all_terms, lambda: "hi caller" in caller.text()), "the sysop's words at the caller")
        check(wait_until(all_terms, same), "the chat alike on the watcher and the console")
    if ok:
        mark = len(caller.raw)
        watcher.send(b"\x1b")
        time.sleep(0.3)  # ESC alone, not the start of a key sequence
        watcher.send(b"\x1d")  # Ctrl-]: stop watching
        wst = wait_exit(wpid, all_terms, 10)
        pump_all(all_terms, 0.2)  # its last words may still be on the way
        check(wst == 0, "the watcher's status %r" % wst)
        check(b"stopped watching node 1" in watcher.raw, "the watcher's goodbye")
        wpid = None
    # The menu prompt came after the mark: the door is at its prompt and has
    # dropped what was typed ahead while it showed the menu.
    def prompt_after(mark):
        return lambda: b"Command?" in caller.raw[mark:]

    if ok:
        # The session goes on without the watcher.
        ok = check(wait_until(all_terms, prompt_after(mark)), "the menu after the chat")
    if ok:
        caller.send(b"W\r")
        ok = check(wait_until(all_terms, lambda: "Times entered Quillon" in caller.text()), "the session after watching")
    status = None
    if ok:
        mark = len(caller.raw)
        caller.send(b"\r")
        wait_until(all_terms, prompt_after(mark))
        caller.send(b"G\r")
        status = wait_exit(pid, all_terms, 20)
        check(status == 0, "the door's status %r" % status)
        check(not os.path.exists(os.path.join(watch_dir, "node1.sock")), "the socket removed at the end")

    for p in (wpid, pid if status is None else None):
        if p:
            try:
                os.kill(p, 9)
                os.waitpid(p, 0)
            except OSError:
                pass
    if failures:
        for f in failures:
            print("FAILED:", f)
        print("--- caller\n" + caller.text())
        print("--- console\n" + console.text())
        print("--- watcher\n" + watcher.text())
        if console.cells() != watcher.cells():
            for y, (a, b) in enumerate(zip(console.cells(), watcher.cells())):
                for x in range(COLS):
                    if a[x] != b[x]:
                        print("first difference at row %d column %d: %r %r" % (y + 1, x + 1, a[x], b[x]))
                        break
                else:
                    continue
                break
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
