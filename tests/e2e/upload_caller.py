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
transcript; exit status as qlnterm.main (77 when the reader is missing).
"""
import json
import os
import re
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402
from caller_steps import logon, made_reply_packet  # noqa: E402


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
    editor = os.path.join(home, "editor.sh")
    # The reader takes an unchanged file (same second) as an empty letter: wait first.
    open(editor, "w").write('#!/bin/sh\nsleep 1.2\necho "Reply written by MultiMail" >> "$1"\n')
    os.chmod(editor, 0o755)
    t = qlnterm.multimail(qwk, home, editor)

    def key(k, then):
        t.send(k, pause=0)
        t.wait_screen(re.compile(then), settle=0.3)
    try:
        t.mm_areas()
        key("\x1bOB", r"Active Areas")
        key("\r", r"Enter: read letter")
        key("\r", r"Msg#: \d+ \(1 of")
        key("r", r"Reply goes to area")
        key("\r", r"Subj:.*\n")
        t.pump(0.3)
        key("\r", r"Make letter private\?")
        key("\r", r"tagline")          # the editor has run; no tagline
        key("\x1b", r"Msg#")
        key("\x1b", r"Enter: read letter")
        key("\x1b", r"Make reply packet")
        t.send("!", pause=0)
        return made_reply_packet(t, home)
    finally:
        t.kill()


def upload(c, path, cwd, want):
    """U at the menu, the packet sent with sz, the import's closing line."""
    c.expect("Command")
    c.send("U\r")
    c.expect("now...")
    c.transfer(["sz", "-b", path], cwd)
    c.expect(want, 60)
    c.expect("Press (Enter)")
    c.send("\r")


def log_off(c):
    c.expect("Command")
    c.send("G\r")
    status = c.wait_exit(30)
    if status != 0:
        qlnterm.fail("door ended with status %d" % status)


def run():
    quilon, home, drives, caller_dir, packet, replies_file = sys.argv[1:7]
    mode = sys.argv[7] if len(sys.argv) > 7 else ""
    qlnterm.require("sz", "rz", "zip", *(["mm"] if mode == "reader" else []))
    replies = json.load(open(replies_file))
    c = qlnterm.door(quilon, home, drives, remote=True, log=os.path.join(home, "door-stdout.txt"))
    try:
        logon(c)
        if mode == "hub":
            # The hub's packet: its messages for this BBS, then goodbye.
            dat = os.path.join(caller_dir, "MESSAGES.DAT")
            open(dat, "wb").write(reply_packet(packet, replies, hub=True))
            qwk = packet + ".QWK"
            subprocess.check_call(["zip", "-j", "-q", qwk, dat], cwd=caller_dir)
            upload(c, qwk, caller_dir, "messages have been imported.")
            log_off(c)
            return

        # The download.
        c.expect("Command")
        c.send("D\r")
        c.expect("Do you want to download this packet? ")
        c.send("Y\r")
        c.expect("(ENTER)=Start transfer? ")
        c.send("\r")
        c.transfer(["rz", "-b", "-y"], caller_dir, until="Re-send file")
        c.expect("Re-send file (N, y)? ")
        c.send("\r")
        qwk = [f for f in os.listdir(caller_dir) if f.lower() == packet.lower() + ".qwk"][0]
        with zipfile.ZipFile(os.path.join(caller_dir, qwk)) as z:
            z.extractall(os.path.join(caller_dir, "qwk"))

        if mode == "reader":
            reader_home = os.path.join(caller_dir, "reader")
            os.makedirs(reader_home, exist_ok=True)
            rep = reader_reply(os.path.join(caller_dir, qwk), reader_home)
            upload(c, rep, caller_dir, "A total of 1 messages have been imported.")
            log_off(c)
            return

        # The reply packet, sent twice.
        msg = os.path.join(caller_dir, packet + ".MSG")
        open(msg, "wb").write(reply_packet(packet, replies))
        rep = packet + ".REP"
        subprocess.check_call(["zip", "-j", "-q", rep, msg], cwd=caller_dir)
        for want in ("messages have been imported.", "duplicate messages have been rejected!"):
            upload(c, rep, caller_dir, want)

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
        log_off(c)
    finally:
        c.pump(0.5)
        print(c.seen().decode("latin-1"))


qlnterm.main(run)
