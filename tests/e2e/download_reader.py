#!/usr/bin/python3
# download_reader.py - opens a QWK packet in MultiMail on a pseudo-terminal and
# reports what the reader shows: the area list and every message of the areas.
#
#   download_reader.py PACKET HOME
#
# Prints "AREA\t<number>\t<name>\t<total>" per area, then per message
# "MSG\t<area name>\t<number>\t<date>\t<from>\t<to>\t<subject>" followed by
# "LINE\t<text>" for each text line on the screen. Exit status 2 when the
# reader cannot be driven (it is missing or shows something unexpected).
import fcntl, os, pty, re, select, struct, sys, termios, time

import pyte

packet, home = sys.argv[1], sys.argv[2]
screen = pyte.Screen(80, 25)
stream = pyte.ByteStream(screen)
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(HOME=home, TERM="vt100", LINES="25", COLUMNS="80")
    os.execvp("mm", ["mm", packet])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))


def text():
    return "\n".join(line.rstrip() for line in screen.display)


def wait_for(pattern, timeout=10.0):
    """Reads the reader's output until the screen matches pattern."""
    end = time.time() + timeout
    while time.time() < end:
        if re.search(pattern, text()):
            # Let the rest of the screen arrive.
            settle = time.time() + 0.15
            while time.time() < settle:
                r, _, _ = select.select([fd], [], [], 0.05)
                if r:
                    stream.feed(os.read(fd, 65536))
            return True
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                break
            if not data:
                break
            stream.feed(data)
    sys.stderr.write("reader screen did not show %r:\n%s\n" % (pattern, text()))
    os.kill(pid, 9)
    sys.exit(2)


def key(k):
    os.write(fd, k.encode("latin1"))


DOWN, LEFT = "\x1bOB", "\x1bOD"

wait_for(r"Edit \.mmailrc now\?|Active Areas")
if "Edit .mmailrc" in text():
    key("n\r")  # first run: keep the default settings
    wait_for(r"Active Areas")
wait_for(r"View bulletins")  # the reader offers NEWFILES.DAT
key("n")
wait_for(r"Active Areas")
time.sleep(0.3)
wait_for(r"Active Areas")

areas = []
for line in screen.display:
    m = re.match(r"x#x\s+(\d+)\s+(.*?)\s{2,}(\d+|\.)\s+(\d+|\.)\s+x#x", line)
    if m:
        areas.append((int(m.group(1)), m.group(2).strip(), 0 if m.group(3) == "." else int(m.group(3))))
for number, name, total in areas:
    print("AREA\t%d\t%s\t%d" % (number, name, total))

header = re.compile(r"Msg#: (\d+) \((\d+) of (\d+)\)\s+Date: (.*)$")
for number, name, total in areas:
    key(DOWN)
    time.sleep(0.2)
    if total == 0:
        continue
    key("\r")
    wait_for(r"Unread in " + re.escape(name))
    key("\r")
    for i in range(1, total + 1):
        wait_for(r"Msg#: \d+ \(%d of %d\)" % (i, total))
        lines = [l.rstrip() for l in screen.display]
        m = next(header.search(l) for l in lines if header.search(l))
        field = lambda label: next(l.split(label, 1)[1].split("  ")[0].strip() for l in lines if label in l)
        print("MSG\t%s\t%s\t%s\t%s\t%s\t%s" % (name, m.group(1), m.group(4).strip(), field("From: "),
                                                field("  To: "), field("Subj: ")))
        for l in lines[6:23]:
            print("LINE\t" + l)
        if i < total:
            key("+")
    key(LEFT)
    wait_for(r"Unread in")
    key(LEFT)
    wait_for(r"Active Areas")
os.kill(pid, 9)
