#!/usr/bin/python3
"""kill_caller.py - the real door killed outright (SIGKILL) at a moment of an
upload, then the same packet sent again to a door started afresh.

usage: kill_caller.py QUILON HOMEDIR DRIVES CALLERDIR NODEDIR ROUNDS
Each round writes a reply packet of its own (REPLIES replies over conferences
0 to 2, each subject naming its round and number), sends it with sz, and kills
the door in turn while its rz receives, while its unzip unpacks and while it
imports. Nothing the door started may outlive it. A fresh door then takes the
packet again and logs off. Afterwards every reply of the round is stored once,
each base's counters agree with its index and its header is not left LOCKED.
PCBOARD.SYS is put back before each door (a log-off rewrites it).
Prints "rounds R lost L duplicated D"; exit status as qlnterm.main.
"""
import os
import random
import select
import signal
import socket
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402
from caller_steps import logon  # noqa: E402

REPLIES = 400
BASES = ["MAIN", "CONF1", "CONF2"]  # conferences 0, 1 and 2 of the generated BBS
PHASES = ["transfer", "unpack", "import"]


def mbf(b):
    """A 4-byte MBF single as an integer."""
    if b[3] == 0:
        return 0
    value = (((b[2] | 0x80) << 16) | (b[1] << 8) | b[0]) * 2.0 ** (b[3] - 152)
    return int(-value if b[2] & 0x80 else value)


def write_packet(caller, tag):
    """DEMOBBS.REP: REPLIES replies whose subjects are TAG-N, texts of many lengths."""
    parts = [b"DEMOBBS".ljust(128, b" ")]
    rng = random.Random(tag)
    for i in range(REPLIES):
        body = ("reply %s %d " % (tag, i)).encode() + bytes(rng.randrange(33, 127) for _ in range(100 + i * 37 % 1500))
        body = (body + b"\xe3").ljust((len(body) + 1 + 127) // 128 * 128, b" ")
        h = bytearray(b" " * 128)

        def put(off, width, value):
            h[off:off + width] = value.encode("latin-1")[:width].ljust(width, b" ")
        conference = i % len(BASES)
        put(1, 7, str(conference))
        put(8, 8, "12-22-26")
        put(16, 5, "14:30")
        put(21, 25, "ALL")
        put(46, 25, "JOHN DOE")
        put(71, 25, "%s-%d" % (tag, i))
        put(116, 6, str(len(body) // 128 + 1))
        h[122] = 0xE1
        h[123:125] = conference.to_bytes(2, "little")
        parts.append(bytes(h) + body)
    with zipfile.ZipFile(os.path.join(caller, "DEMOBBS.REP"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("DEMOBBS.MSG", b"".join(parts))


def living(session):
    """The processes of a session that have not ended (zombies aside)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
            if int(fields[3]) == session and fields[0] != "Z":
                found.append(open("/proc/%s/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode("latin-1"))
        except OSError:
            pass  # ended meanwhile
    return found


def killed_upload(t, caller, phase, rng):
    """U, the caller's sz bridged to the line, the door killed in the phase."""
    logon(t)
    t.send("U\r")
    t.expect("' now...")
    ours, theirs = socket.socketpair()
    sender = subprocess.Popen(["sz", "-b", "DEMOBBS.REP"], cwd=caller, stdin=theirs.fileno(), stdout=theirs.fileno(),
                              stderr=subprocess.DEVNULL, start_new_session=True)
    theirs.close()
    # The moment: a little after the door's rz sent its first data
    # acknowledgement, its "Now verifying", or its first listing line.
    mark = {"transfer": b"**\x18B09", "unpack": b"Now verifying", "import": b"-0 "}[phase]
    start = len(t.raw)
    deadline = time.time() + 60
    kill_at = None
    try:
        while time.time() < deadline:
            if kill_at is None and mark in t.raw[start:]:
                kill_at = time.time() + rng.random() * (0.05 if phase != "import" else 0.1)
            wait = 0.2 if kill_at is None else max(0.0, kill_at - time.time())
            if kill_at is not None and wait == 0.0:
                break
            r, _, _ = select.select([t.master, ours], [], [], wait)
            if t.master in r:
                data = os.read(t.master, 65536)
                t._feed(data)
                try:
                    ours.sendall(data)
                except OSError:
                    pass  # sz has ended
            if ours in r:
                data = ours.recv(65536)
                if data:
                    os.write(t.master, data)
        else:
            qlnterm.fail("the %s phase never came" % phase)
        os.kill(t.pid, signal.SIGKILL)
        t.wait_exit(10)
    finally:
        sender.kill()
        sender.wait()
        ours.close()
    left = living(t.pid)
    end = time.time() + 5  # SIGKILL reaches the children at once; their exit takes a moment
    while left and time.time() < end:
        time.sleep(0.05)
        left = living(t.pid)
    if left:
        qlnterm.fail("the %s phase: the killed door left %r running" % (phase, left))
    t.close()


def full_upload(t, caller):
    """The packet again, to its end, then log-off."""
    logon(t)
    t.send("U\r")
    t.expect("' now...")
    t.transfer(["sz", "-b", "DEMOBBS.REP"], caller)
    t.first_of(["messages have been imported.", "duplicate messages have been rejected!"], 120)
    t.expect("Press (Enter)", 60)
    t.send("\r")
    t.expect("Command? ")
    t.send("G\r")
    if t.wait_exit(30) != 0:
        qlnterm.fail("the door that took the packet again ended with status %d" % t.status)


def stored_subjects(msgs):
    """Every subject the bases hold, each base checked: counters, numbers, LOCKED."""
    subjects = []
    for name in BASES:
        path = os.path.join(msgs, name)
        data, ndx = open(path, "rb").read(), open(path + ".NDX", "rb").read()
        high, low, active = mbf(data[0:4]), mbf(data[4:8]), mbf(data[8:12])
        if data[16:22] == b"LOCKED":
            qlnterm.fail("%s is left LOCKED" % name)
        count = 0
        for r in range(high - low + 1):
            block = mbf(ndx[4 * r:4 * r + 4])
            if block < 2:
                continue
            header = data[(block - 1) * 128:block * 128]
            if mbf(header[1:5]) != low + r:
                qlnterm.fail("%s: index record %d leads to message %d" % (name, r + 1, mbf(header[1:5])))
            count += 1
            subjects.append(header[83:108].decode("latin-1").strip())
        if count != active:
            qlnterm.fail("%s counts %d active messages but indexes %d" % (name, active, count))
    return subjects


def run():
    quilon, home, drives, caller, node, rounds = sys.argv[1:7]
    qlnterm.require("sz", "rz", "zip", "unzip")
    rounds = int(rounds)
    msgs = os.path.join(os.path.dirname(home), "PCB", "MSGS")
    pcboard = open(os.path.join(node, "PCBOARD.SYS"), "rb").read()
    rng = random.Random(1)
    lost = duplicated = 0
    for n in range(rounds):
        tag = "k%d" % n
        write_packet(caller, tag)
        phase = PHASES[n % len(PHASES)]
        for attempt in ("killed", "again"):
            open(os.path.join(node, "PCBOARD.SYS"), "wb").write(pcboard)
            t = qlnterm.door(quilon, home, drives, remote=True, log=os.path.join(home, "door-stdout.txt"))
            if attempt == "killed":
                killed_upload(t, caller, phase, rng)
            else:
                full_upload(t, caller)
        subjects = stored_subjects(msgs)
        mine = [s for s in subjects if s.startswith(tag + "-")]
        lost += REPLIES - len(set(mine))
        duplicated += len(mine) - len(set(mine))
        if lost or duplicated:
            qlnterm.fail("round %d (%s): %d lost, %d duplicated" % (n, phase, lost, duplicated))
    print("rounds %d lost %d duplicated %d" % (rounds, lost, duplicated))


qlnterm.main(run)
