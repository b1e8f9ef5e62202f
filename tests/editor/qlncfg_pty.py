# Drives the real qlncfg on a pseudo-terminal through a pyte screen.
# Usage: qlncfg_pty.py <qlncfg binary> <empty work directory>
# Exits 0 when every step saw the screen it expected; else prints the screen.
import fcntl, os, pty, select, struct, sys, termios, time

import pyte

exe, work = sys.argv[1], sys.argv[2]
screen = pyte.Screen(80, 25)
stream = pyte.ByteStream(screen)

pid, fd = pty.fork()
if pid == 0:
    os.chdir(work)
    env = dict(os.environ, TERM="xterm-256color", QUILON_DRIVES="C=" + work)
    env.pop("QUILON_CONSOLE", None)
    os.execve(exe, [exe, "C:\\QUILON.CFG"], env)
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))


def pump(seconds):
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return
            if not data:
                return
            stream.feed(data)


def text():
    return "\n".join(screen.display)


def wait_for(needle, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        pump(0.1)
        if needle in text():
            return
    sys.stderr.write("did not see %r on the screen:\n%s\n" % (needle, text()))
    os.kill(pid, 9)
    sys.exit(1)


def send(keys):
    os.write(fd, keys)
    time.sleep(0.15)


wait_for("Quillon Configuration Main Menu")
send(b"a")
wait_for("General Information #1")
send(b"netid\r")
send(b"\x1bOP")  # F1 (on the next field, the BBS name)
wait_for("Name of Your BBS")
send(b"\x1b")
wait_for("Your bbs' Net ID")
send(b"\x1b")
wait_for("[B]  General Information #2")
send(b"d")  # Files and Directories: a bad directory, then a new one with parents
wait_for("Main BBS Subdirectory Name")
send(b"QWK\r")
wait_for("MUST be at least 5 characters in length!")
send(b" ")
wait_for("Main BBS Subdirectory Name")
send(b"\x1bc")  # Alt-C
send(b"c:\\bbs\\main\x1b")
wait_for("[E]  Network Definitions")
send(b"\x1b")
wait_for("Save Configuration file (Y, n)?")
send(b"\r")
pump(1.0)
_, status = os.waitpid(pid, 0)
with open(os.path.join(work, "QUILON.CFG"), "rb") as f:
    first = f.read().split(b"\r\n")[0]
if not os.path.isdir(os.path.join(work, "BBS", "MAIN")):
    sys.stderr.write("C:\\BBS\\MAIN was not created under %s\n" % work)
    sys.exit(1)
if status != 0 or first != b"NETID":
    sys.stderr.write("status %d, first line %r\n" % (status, first))
    sys.exit(1)
