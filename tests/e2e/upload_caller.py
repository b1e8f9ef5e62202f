#!/usr/bin/python3
"""upload_caller.py - a remote caller of the real quilon over a pseudo-terminal
who takes a packet, answers it with a reply packet and sends it back.

The door's COM1 is the slave side of a pseudo-terminal pair; this script is
the caller's terminal on the master side. Transfers run the caller's own
lrzsz programs on a socket that the script bridges to the master, as a
terminal program does. The reply packet is written here from the QWK
format: block 1 names the BBS, then a 128-byte header and the text blocks of
each reply.

usage: upload_caller.py QUILON HOMEDIR DRIVES CALLERDIR PACKETNAME REPLIES.json [hub|reader]
  REPLIES.json: a list of {conference, to, from, subject, text}.
A caller logs on, downloads, uploads the replies, uploads them again (all
duplicates), restores the pointers from the packet's quilon.ptr and logs off.
With "hub" the caller is the network's hub: it sends its QWK packet
(PACKETNAME.QWK holding MESSAGES.DAT, conferences in the hub's numbering) and
logs off. With "reader" the caller answers the first message of the main
board in a real offline reader (MultiMail, driven on its own pseudo-terminal,
its editor a script that writes "Reply written by MultiMail"), sends the
reader's reply packet and logs off. The script prints the caller's screen
transcript; exit status 0 when every step passed, 3 when the reader is missing.
"""
import json
import os
import re
import select
import socket
import subprocess
import sys
import time
import zipfile

ANSI = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


class Caller:
    def __init__(self, quilon, home, drives):
        self.master, slave = os.openpty()
        env = dict(os.environ)
        env.update({"QUILON_DRIVES": drives, "QUILON_COM1": os.ttyname(slave), "QUILON_CONSOLE": "none",
                    "TERM": "dumb"})
        self.log = open(os.path.join(home, "door-stdout.txt"), "wb")
        self.door = subprocess.Popen([quilon, "QUILON.CFG"], cwd=home, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)
        self.slave = slave  # kept open so the master never reads EIO before the door opens its side
        self.raw = b""      # everything the door sent
        self.mark = 0       # where the next expect starts looking (in seen)
        self.raw_mark = 0   # the raw bytes up to here were read by the caller

    def pump(self, seconds):
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([self.master], [], [], max(0.0, end - time.time()))
            if not r:
                return
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.raw += data

    @property
    def seen(self):
        """The transcript without colour codes (stripped whole: a code may span two reads)."""
        return ANSI.sub(b"", self.raw)

    def expect(self, text, seconds=30):
        want = text.encode("latin-1")
        end = time.time() + seconds
        while time.time() < end:
            seen = self.seen
            at = seen.find(want, self.mark)
            if at >= 0:
                self.mark = at + len(want)
                # Where the match ends in the raw bytes: what follows is still unread by the caller.
                raw_at = self.raw.find(want, self.raw_mark)
                self.raw_mark = raw_at + len(want) if raw_at >= 0 else len(self.raw)
                return True
            self.pump(0.1)
        raise RuntimeError("not seen: %r" % text)

    def send(self, keys):
        time.sleep(0.2)
        self.pump(0.1)
        os.write(self.master, keys.encode("latin-1"))

    def transfer(self, argv, cwd):
        """Runs a caller-side transfer program on the line until it ends.

        What the door sends meanwhile also goes into the transcript, so a prompt
        that follows the transfer's last bytes is seen even if the program read it."""
        self.mark = len(self.seen)
        ours, theirs = socket.socketpair()
        prog = subprocess.Popen(argv, cwd=cwd, stdin=theirs.fileno(), stdout=theirs.fileno(),
                                stderr=subprocess.DEVNULL)
        theirs.close()
        ours.sendall(self.raw[self.raw_mark:])  # protocol bytes that came with the last prompt
        end = time.time() + 60
        while prog.poll() is None and time.time() < end:
            r, _, _ = select.select([self.master, ours], [], [], 0.1)
            if self.master in r:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if data:
                    self.raw += data
                    try:
                        ours.sendall(data)
                    except OSError:
                        pass  # the program has just ended
            if ours in r:
                try:
                    data = ours.recv(65536)
                except OSError:
                    data = b""
                if data:
                    os.write(self.master, data)
        # The program's last bytes (ZMODEM's "OO") may still be in the socket.
        ours.setblocking(False)
        while True:
            try:
                data = ours.recv(65536)
            except OSError:
                break
            if not data:
                break
            os.write(self.master, data)
        ours.close()
        self.raw_mark = len(self.raw)
        if prog.poll() is None:
            prog.kill()
            raise RuntimeError("transfer did not end: %r" % argv)
        return prog.returncode


def reply_packet(packet_name, replies, hub=False):
    """The caller's reply message file, or the hub's MESSAGES.DAT, in the QWK block format."""
    first = "Produced by Quillon...QWK offline mail packet" if hub else packet_name
    out = first.encode().ljust(128, b" ")
    for number, r in enumerate(replies, 1):
        text = r["text"].encode("latin-1").replace(b"\n", b"\xe3") + b"\xe3"
        text = text.ljust((len(text) + 127) // 128 * 128, b" ")
        h = bytearray(b" " * 128)
        h[0:1] = b" "

        def put(off, width, value):
            h[off:off + width] = value.encode("latin-1")[:width].ljust(width, b" ")
        put(1, 7, str(number if hub else r["conference"]))
        put(8, 8, "12-22-26")
        put(16, 5, "14:30")
        put(21, 25, r["to"])
        put(46, 25, r["from"])
        put(71, 25, r["subject"])
        put(116, 6, str(len(text) // 128 + 1))
        h[122] = 0xE1
        h[123:125] = int(r["conference"]).to_bytes(2, "little")
        out += bytes(h) + text
    return out


def reader_reply(qwk, home):
    """Answers the first message of the first area in MultiMail; returns the reply packet's path."""
    import pty
    import fcntl
    import struct
    import termios
    import pyte
    editor = os.path.join(home, "editor.sh")
    # The reader takes an unchanged file (same second) as an empty letter: wait first.
    open(editor, "w").write('#!/bin/sh\nsleep 1.2\necho "Reply written by MultiMail" >> "$1"\n')
    os.chmod(editor, 0o755)
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    pid, fd = pty.fork()
    if pid == 0:
        os.environ.update(HOME=home, TERM="vt100", LINES="25", COLUMNS="80", EDITOR=editor)
        os.execvp("mm", ["mm", qwk])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def text():
        return "\n".join(screen.display)

    def wait_for(pattern, seconds=15):
        end = time.time() + seconds
        while time.time() < end:
            if re.search(pattern, text()):
                settle = time.time() + 0.3
                while time.time() < settle:
                    r, _, _ = select.select([fd], [], [], 0.05)
                    if r:
                        stream.feed(os.read(fd, 65536))
                return
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                stream.feed(os.read(fd, 65536))
        raise RuntimeError("the reader did not show %r:\n%s" % (pattern, text()))

    def key(k, then):
        os.write(fd, k.encode("latin-1"))
        wait_for(then)
    try:
        wait_for(r"Edit \.mmailrc now\?|ANSI View|View bulletins|Active Areas")
        if "Edit .mmailrc" in text():
            key("n\r", r"ANSI View|View bulletins|Active Areas")
        if "ANSI View" in text():
            key("\x1b", r"View bulletins|Active Areas")
        if "View bulletins" in text():
            key("n", r"Active Areas")
        key("\x1bOB", r"Active Areas")
        key("\r", r"Enter: read letter")
        key("\r", r"Msg#: \d+ \(1 of")
        key("r", r"Reply goes to area")
        key("\r", r"Subj:.*\n")
        time.sleep(0.3)
        key("\r", r"Make letter private\?")
        key("\r", r"tagline")          # the editor has run; no tagline
        key("\x1b", r"Msg#")
        key("\x1b", r"Enter: read letter")
        key("\x1b", r"Make reply packet")
        os.write(fd, b"!")
        time.sleep(1.0)
        if "overwrite" in text():
            os.write(fd, b"\r")
            time.sleep(1.0)
        up = os.path.join(home, "mmail", "up")
        reps = [f for f in os.listdir(up) if f.lower().endswith(".rep")] if os.path.isdir(up) else []
        if not reps:
            raise RuntimeError("the reader made no reply packet:\n%s" % text())
        return os.path.join(up, reps[0])
    finally:
        os.kill(pid, 9)
        os.waitpid(pid, 0)


def main():
    quilon, home, drives, caller_dir, packet, replies_file = sys.argv[1:7]
    hub = sys.argv[7:8] == ["hub"]
    reader = sys.argv[7:8] == ["reader"]
    if reader and not any(os.access(os.path.join(d, "mm"), os.X_OK) for d in os.environ["PATH"].split(":")):
        print("MultiMail (mm) is not installed")
        sys.exit(3)
    replies = json.load(open(replies_file))
    c = Caller(quilon, home, drives)
    ok = True
    try:
        # Log-on: the colour question and any "Press (Enter)" until the menu's prompt.
        end = time.time() + 40
        while time.time() < end:
            c.pump(0.3)
            tail = c.seen[c.mark:]
            if b"Command" in tail:
                break
            if tail.rstrip().endswith(b")") or tail.rstrip().endswith(b"?"):
                c.mark = len(c.seen)
                c.send("\r")
        c.mark = len(c.seen)

        if hub:
            # The hub's packet: its messages for this BBS, then goodbye.
            dat = os.path.join(caller_dir, "MESSAGES.DAT")
            open(dat, "wb").write(reply_packet(packet, replies, hub=True))
            qwk = packet + ".QWK"
            subprocess.check_call(["zip", "-j", "-q", qwk, dat], cwd=caller_dir)
            c.send("U\r")
            c.expect("now...")
            c.transfer(["sz", "-b", qwk], caller_dir)
            c.expect("messages have been imported.", 60)
            c.expect("Press (Enter)")
            c.send("\r")
            c.expect("Command")
            c.send("G\r")
            c.door.wait(timeout=30)
            c.pump(0.5)
            raise StopIteration

        # The download.
        c.send("D\r")
        c.expect("Do you want to download this packet? ")
        c.send("Y\r")
        c.expect("(ENTER)=Start transfer? ")
        c.send("\r")
        c.transfer(["rz", "-b", "-y"], caller_dir)
        c.expect("Re-send file (N, y)? ")
        c.send("\r")
        qwk = [f for f in os.listdir(caller_dir) if f.lower() == packet.lower() + ".qwk"][0]
        with zipfile.ZipFile(os.path.join(caller_dir, qwk)) as z:
            z.extractall(os.path.join(caller_dir, "qwk"))

        if reader:
            home = os.path.join(caller_dir, "reader")
            os.makedirs(home, exist_ok=True)
            rep = reader_reply(os.path.join(caller_dir, qwk), home)
            c.expect("Command")
            c.send("U\r")
            c.expect("now...")
            c.transfer(["sz", "-b", rep], caller_dir)
            c.expect("A total of 1 messages have been imported.", 60)
            c.expect("Press (Enter)")
            c.send("\r")
            c.expect("Command")
            c.send("G\r")
            c.door.wait(timeout=30)
            c.pump(0.5)
            raise StopIteration

        # The reply packet, sent twice.
        msg = os.path.join(caller_dir, packet + ".MSG")
        open(msg, "wb").write(reply_packet(packet, replies))
        rep = packet + ".REP"
        subprocess.check_call(["zip", "-j", "-q", rep, msg], cwd=caller_dir)
        for want in ("messages have been imported.", "duplicate messages have been rejected!"):
            c.expect("Command")
            c.send("U\r")
            c.expect("now...")
            c.transfer(["sz", "-b", rep], caller_dir)
            c.expect(want, 60)
            c.expect("Press (Enter)")
            c.send("\r")

        # The pointers back from the packet's quilon.ptr.
        c.expect("Command")
        c.send("R\r")
        c.expect("now...")
        ptr = [f for f in os.listdir(os.path.join(caller_dir, "qwk")) if f.lower() == "quilon.ptr"][0]
        c.transfer(["sz", "-b", os.path.join("qwk", ptr)], caller_dir)
        c.expect("(Y/N)? ")
        c.send("Y\r")
        c.expect("All high message read pointers are restored!")
        c.expect("Press (Enter)")
        c.send("\r")

        c.expect("Command")
        c.send("G\r")
        c.door.wait(timeout=30)
        c.pump(0.5)
    except StopIteration:
        pass
    except Exception as e:  # the transcript tells where it stopped
        print("FAILED: %s" % e)
        ok = False
    print(c.seen.decode("latin-1"))
    if c.door.poll() is None:
        c.door.kill()
        c.door.wait()
        ok = False
    elif c.door.returncode != 0:
        print("door ended with status %d" % c.door.returncode)
        ok = False
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
