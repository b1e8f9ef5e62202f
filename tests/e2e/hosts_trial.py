#!/usr/bin/python3
"""hosts_trial.py - two nodes of one BBS on two hosts: the real quilon in local
sessions, node 1 through mount A and node 2 through mount B of one shared
volume, each with its own work drive; checked by a reader of its own.

usage: hosts_trial.py QUILON QLNGEN MOUNT_A MOUNT_B LOCAL ROUNDS LABEL
  MOUNT_A, MOUNT_B: the two mounts of one volume (empty); LOCAL: a local
  directory for the nodes' work drives. Each round builds a BBS tree on the
  volume and runs four trials:
    once      both nodes import one packet at once
    apart     each node imports a packet of its own while a third program
              appends through mount A under the base's lock
    download  node 2 downloads while node 1 imports into the same conferences
    kill      node 1 is killed (SIGKILL) mid-import; node 2 uploads it again
  After each, the bases and the duplicate store are read from the format:
  every reply stored exactly once, every base consistent (counters, index,
  headers), the store holding each stored reply's CRC-32, and after the kill
  the caller's pointers as they were. The first round also runs quilon
  --check, which must warn about the shared tree and not about the work
  drive. Prints one "faults:" line per trial
  (as tools/faults.sh does); exit status as qlnterm.main.
"""
import fcntl
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402

CONFERENCES = 3
BLOCK = 128


# -- the formats, read and written here without the door's code -----------------------------------

def mbf_to_int(b):
    """A 4-byte MBF single as an integer (0 when the exponent is 0)."""
    if b[3] == 0:
        return 0
    mantissa = ((b[2] | 0x80) << 16) | (b[1] << 8) | b[0]
    value = mantissa * 2.0 ** (b[3] - 152)
    return -int(round(value)) if b[2] & 0x80 else int(round(value))


def int_to_mbf(n):
    """An integer as a 4-byte MBF single (exact below 2**24)."""
    if n == 0:
        return b"\0\0\0\0"
    sign, v = (0x80, -n) if n < 0 else (0, n)
    e = v.bit_length()
    mantissa = v << (24 - e)
    return bytes([mantissa & 0xFF, (mantissa >> 8) & 0xFF, ((mantissa >> 16) & 0x7F) | sign, e + 128])


def reply_text(tag):
    """A reply's text: unique by its tag, several lines, 0xE3 line ends."""
    lines = ["Reply %s" % tag] + ["line %d of the reply %s, carried between two hosts" % (i, tag) for i in range(4)]
    return ("\xe3".join(lines) + "\xe3").encode("latin-1")


def reply_packet(replies):
    """DEMOBBS.REP (a zip of DEMOBBS.MSG) holding (conference, tag) replies."""
    out = b"DEMOBBS".ljust(BLOCK, b" ")
    for conference, tag in replies:
        text = reply_text(tag)
        text = text.ljust((len(text) + BLOCK - 1) // BLOCK * BLOCK, b" ")
        h = bytearray(b" " * BLOCK)

        def put(off, width, value):
            h[off:off + width] = value.encode("latin-1")[:width].ljust(width, b" ")
        put(1, 7, str(conference))
        put(8, 8, "12-22-26")
        put(16, 5, "14:30")
        put(21, 25, "ALL")
        put(46, 25, "SYSOP")
        put(71, 25, "About %s" % tag)
        put(116, 6, str(len(text) // BLOCK + 1))
        h[122] = 0xE1
        h[123:125] = int(conference).to_bytes(2, "little")
        out += bytes(h) + text
    return out


def write_packet(path, replies):
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        z.writestr("DEMOBBS.MSG", reply_packet(replies))
    os.replace(tmp, path)


def read_fresh(path):
    """A file's bytes as the server holds them: this host's cached pages dropped first
    (a client keeps them across opens when the file's length has not changed)."""
    with open(path, "rb") as f:
        os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
        return f.read()


def read_base(path):
    """(problems, texts) of one message base: texts of its counted messages in index order."""
    problems, texts = [], []
    data = read_fresh(path)
    ndx = read_fresh(path + ".NDX") if os.path.exists(path + ".NDX") else b""
    if len(data) < BLOCK:
        return ["%s: shorter than its header" % path], texts
    high, low, active = mbf_to_int(data[0:4]), mbf_to_int(data[4:8]), mbf_to_int(data[8:12])
    if data[16:22] != b"      ":
        problems.append("%s: the header's lock text is %r" % (path, data[16:22]))
    records = high - low + 1
    if records * 4 > len(ndx):
        problems.append("%s: high %d but the index holds %d records" % (path, high, len(ndx) // 4))
    counted = 0
    for r in range(1, min(records, len(ndx) // 4) + 1):
        block = mbf_to_int(ndx[(r - 1) * 4:r * 4])
        if block <= 0:
            continue
        at = (block - 1) * BLOCK
        head = data[at:at + BLOCK]
        if len(head) < BLOCK or head[120] != 0xE1 or mbf_to_int(head[1:5]) != low + r - 1:
            problems.append("%s: index record %d points at block %d, which is not message %d" %
                            (path, r, block, low + r - 1))
            continue
        count = head[9]
        if count < 1 or at + count * BLOCK > len(data):
            problems.append("%s: message %d runs past the end of the file" % (path, low + r - 1))
            continue
        counted += 1
        texts.append(data[at + BLOCK:at + count * BLOCK].rstrip(b" "))
    # An index entry past the high number is an append that never counted.
    for r in range(records + 1, len(ndx) // 4 + 1):
        if mbf_to_int(ndx[(r - 1) * 4:r * 4]) > 0:
            problems.append("%s: index record %d lies beyond the high number %d" % (path, r, high))
    if counted != active:
        problems.append("%s: %d messages counted in the header, %d found" % (path, active, counted))
    if len(data) % BLOCK:
        problems.append("%s: a partial block at the end" % path)
    return problems, texts


def append_as_bbs(path, text, deadline=20.0):
    """A third program's append under the base's lock (bytes 16-21), as the BBS makes it."""
    fd = os.open(path, os.O_RDWR)
    ndx = os.open(path + ".NDX", os.O_RDWR)
    try:
        signal.setitimer(signal.ITIMER_REAL, deadline)  # the lock's wait ends with the alarm
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX, 6, 16, os.SEEK_SET)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
        for f in (fd, ndx):  # the pages another host has rewritten since are not read from this one's cache
            os.posix_fadvise(f, 0, 0, os.POSIX_FADV_DONTNEED)
        head = os.pread(fd, 16, 0)
        high, low, active = mbf_to_int(head[0:4]), mbf_to_int(head[4:8]), mbf_to_int(head[8:12])
        n = high + 1
        size = os.fstat(fd).st_size
        block = (size + BLOCK - 1) // BLOCK + 1
        body = text.ljust((len(text) + BLOCK - 1) // BLOCK * BLOCK, b" ")
        h = bytearray(b" " * BLOCK)
        h[1:5] = int_to_mbf(n)
        h[5:9] = int_to_mbf(0)
        h[9] = 1 + len(body) // BLOCK
        h[10:23] = b"12-22-2612:00"
        h[23:26] = b"ALL"
        h[58:63] = b"THIRD"
        h[120] = 0xE1
        os.pwrite(fd, b" " * ((block - 1) * BLOCK - size) + bytes(h) + body, size)
        r = n - low + 1
        if os.fstat(ndx).st_size < r * 4:
            os.ftruncate(ndx, (r + 1023) // 1024 * 1024 * 4)
        os.pwrite(ndx, int_to_mbf(block), (r - 1) * 4)
        os.fdatasync(ndx)
        os.fdatasync(fd)
        os.pwrite(fd, int_to_mbf(n) + head[4:8] + int_to_mbf(active + 1) + head[12:16], 0)
        os.fdatasync(fd)
        fcntl.lockf(fd, fcntl.LOCK_UN, 6, 16, os.SEEK_SET)
    finally:
        os.close(ndx)
        os.close(fd)


# -- the tree and the nodes -----------------------------------------------------------------------

class Round:
    """One round's BBS tree on the volume and its two nodes."""

    def __init__(self, args, number):
        self.quilon, qlngen, self.mount_a, self.mount_b, local = args[:5]
        self.name = "round%d" % number
        self.tree_a = os.path.join(self.mount_a, self.name)
        self.tree_b = os.path.join(self.mount_b, self.name)
        self.local = os.path.join(local, self.name)
        subprocess.run([qlngen, self.tree_a, "--seed", str(number + 1), "--conferences", str(CONFERENCES),
                        "--messages", "5", "--local"], check=True, stdout=subprocess.DEVNULL)
        c = os.path.join(self.tree_a, "c")
        shutil.copytree(os.path.join(c, "PCB", "NODE1"), os.path.join(c, "PCB", "NODE2"))
        lines = open(os.path.join(c, "QUILON", "QUILON.CFG"), "rb").read().split(b"\r\n")
        # Each node: its own node directory on the volume; work, reply and
        # packet directories on its own host's drive D:.
        for node in (1, 2):
            cfg = list(lines)
            cfg[5] = b"C:\\PCB\\NODE%d" % node
            cfg[7] = b"D:\\WORK"
            cfg[28] = b"D:\\REP"
            cfg[29] = b"D:\\QWK"
            open(os.path.join(c, "QUILON", "NODE%d.CFG" % node), "wb").write(b"\r\n".join(cfg))
            for d in ("WORK", "REP", "QWK"):
                os.makedirs(os.path.join(self.local, "node%d" % node, d), exist_ok=True)
        self.bases = [os.path.join(c, "PCB", "MSGS", n) for n in ["MAIN"] + ["CONF%d" % i for i in
                                                                         range(1, CONFERENCES)]]
        self.users = os.path.join(c, "PCB", "users")
        self.store = os.path.join(c, "QUILON", "QlnCrc.DAT")
        self.stored = {}  # tag -> conference of every reply imported so far
        self.third = 0    # messages the third program appended
        self.bad = set()  # what a check found wrong already

    def rep(self, node):
        return os.path.join(self.local, "node%d" % node, "REP", "DEMOBBS.REP")

    def start(self, node):
        """The door of node 1 (mount A) or 2 (mount B) in a local session, at its greeting."""
        tree = self.tree_a if node == 1 else self.tree_b
        drives = "C=%s;D=%s" % (os.path.join(tree, "c"), os.path.join(self.local, "node%d" % node))
        run = os.path.join(self.local, "node%d" % node, "run")  # each host's own watch directory
        os.makedirs(run, exist_ok=True)
        return qlnterm.door(self.quilon, os.path.join(tree, "c", "QUILON"), drives,
                            args=["NODE%d.CFG" % node, "/L"], env={"QUILON_WATCH_DIR": run})

    def to_menu(self, t):
        t.wait_screen("Press (Enter)", 60)
        t.send("\r")
        t.wait_screen("Command?", 60)

    def upload(self, t):
        """U, the packet taken from D:\\REP, the import: until the closing Press (Enter)."""
        t.send("U\r")
        t.wait_screen("Enter Path", 60)
        t.mark = len(t.seen())
        t.send("\r")

    def finish_upload(self, t, seconds=180):
        t.expect("Now verifying", seconds)
        t.expect("Press (Enter)", seconds)
        t.send("\r")

    def log_off(self, t):
        t.wait_screen("Command?", 60)
        t.send("G\r")
        status = t.wait_exit(60)
        if status != 0:
            qlnterm.fail("the door ended with status %s" % status)

    def check(self, expected):
        """(lost, duplicated, problems): the bases and the store against every reply imported."""
        counts, problems = {}, []
        for conference, base in enumerate(self.bases):
            p, texts = read_base(base)
            problems += [x for x in p if x not in self.bad]
            self.bad.update(p)
            for text in texts:
                counts[text] = counts.get(text, 0) + 1
        lost = duplicated = 0
        for tag in expected:
            n = counts.get(reply_text(tag).rstrip(b" "), 0)
            if n != 1 and tag not in self.bad:  # each damaged reply counted once, in the trial that did it
                self.bad.add(tag)
                lost += n == 0
                duplicated += n > 1
                problems.append("reply %s stored %d times" % (tag, n))
        for i in range(self.third):
            tag = "%s-third-%d" % (self.name, i)
            n = counts.get(reply_text(tag).rstrip(b" "), 0)
            if n != 1 and tag not in self.bad:
                self.bad.add(tag)
                lost += n == 0
                duplicated += n > 1
                problems.append("the third program's message %d stored %d times" % (i, n))
        store = read_fresh(self.store) if os.path.exists(self.store) else b""
        crcs = {}
        for i in range(0, len(store) - len(store) % 4, 4):
            v = int.from_bytes(store[i:i + 4], "little")
            crcs[v] = crcs.get(v, 0) + 1
        for tag in expected:
            text = reply_text(tag)
            padded = text.ljust((len(text) + BLOCK - 1) // BLOCK * BLOCK, b" ")
            n = crcs.get(zlib.crc32(padded), 0) + crcs.get(zlib.crc32(text), 0)
            if n != 1 and ("crc", tag) not in self.bad:
                self.bad.add(("crc", tag))
                problems.append("reply %s: its CRC-32 is in the store %d times" % (tag, n))
        return lost, duplicated, problems


def replies(prefix, count):
    return [(i % CONFERENCES, "%s-%d" % (prefix, i)) for i in range(count)]


def at_once(*sessions):
    """Runs each session (a function of no arguments) in a thread of its own, so
    that every door's screen is read while the others work; the first failure."""
    errors = []

    def body(session):
        try:
            session()
        except Exception as e:  # noqa: BLE001 - raised again below
            errors.append(e)
    threads = [threading.Thread(target=body, args=(s,)) for s in sessions]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]


def import_session(r, t):
    """A whole session at one door: menu, upload, import, log-off."""
    def session():
        r.to_menu(t)
        r.upload(t)
        r.finish_upload(t)
        r.log_off(t)
    return session


# -- the trials -----------------------------------------------------------------------------------

def trial_once(r, size):
    """Both nodes import one packet at once."""
    packet = replies(r.name + "-once", size)
    for node in (1, 2):
        write_packet(r.rep(node), packet)
    at_once(import_session(r, r.start(1)), import_session(r, r.start(2)))
    r.stored.update({tag: c for c, tag in packet})


def third_appender(r, count):
    """A third program's appends through mount A, one base after another."""
    try:
        for i in range(count):
            append_as_bbs(r.bases[i % CONFERENCES], reply_text("%s-third-%d" % (r.name, i)))
    except OSError as e:
        qlnterm.fail("the third appender failed: %s" % e)


def trial_apart(r, size):
    """A packet for each node while a third program appends through mount A."""
    packets = [replies(r.name + "-node1", size), replies(r.name + "-node2", size)]
    for node in (1, 2):
        write_packet(r.rep(node), packets[node - 1])
    at_once(import_session(r, r.start(1)), import_session(r, r.start(2)),
            lambda: third_appender(r, size // 2))
    for p in packets:
        r.stored.update({tag: c for c, tag in p})
    r.third += size // 2


def packet_messages(qwk_dir):
    """The message texts of the packet a download left in D:\\QWK."""
    names = [n for n in os.listdir(qwk_dir) if n.upper().endswith(".QWK")]
    if not names:
        qlnterm.fail("the download left no packet in %s" % qwk_dir)
    with zipfile.ZipFile(os.path.join(qwk_dir, names[0])) as z:
        data = z.read([n for n in z.namelist() if n.upper() == "MESSAGES.DAT"][0])
    out, at = [], BLOCK
    while at + BLOCK <= len(data):
        blocks = int(data[at + 116:at + 122].strip() or b"0")
        if blocks < 1:
            qlnterm.fail("a packet header at byte %d has no block count" % at)
        out.append(data[at + BLOCK:at + blocks * BLOCK].rstrip(b" "))
        at += blocks * BLOCK
    return out


def local_download(t, seconds=300):
    """D at the menu of a local session: the packet taken and copied to the QWK
    directory, up to the closing Press (Enter)."""
    t.send("D\r")
    t.expect("download this packet?", seconds)
    t.send("Y\r")
    t.expect("Enter Path to copy", seconds)
    t.send("\r")
    t.expect("Press (Enter)", seconds)


def trial_download(r, size):
    """Node 2 downloads while node 1 imports into the same conferences."""
    packet = replies(r.name + "-during", size)
    write_packet(r.rep(1), packet)
    reader = r.start(2)

    def download():
        r.to_menu(reader)
        reader.mark = len(reader.seen())
        local_download(reader)
        reader.send("\r")
        r.log_off(reader)
    at_once(import_session(r, r.start(1)), download)
    r.stored.update({tag: c for c, tag in packet})
    # The packet holds whole messages, each one a base holds.
    stored = set()
    for base in r.bases:
        stored.update(read_base(base)[1])
    for text in packet_messages(os.path.join(r.local, "node2", "QWK")):
        if not any(s.startswith(text[:60]) for s in stored):
            qlnterm.fail("the downloaded packet holds a message that no base holds: %r" % text[:60])


def trial_kill(r, size):
    """Node 1 killed mid-import; the same packet through node 2; the pointers untouched."""
    packet = replies(r.name + "-killed", size)
    for node in (1, 2):
        write_packet(r.rep(node), packet)
    t = r.start(1)
    r.to_menu(t)
    before = read_fresh(r.users)
    r.upload(t)
    t.expect("About %s-killed-" % r.name, 120)  # the first reply's listing line
    t.pump(random.random() * 0.3)  # a moment inside the import
    t.kill()
    if read_fresh(r.users) != before:
        qlnterm.fail("the killed import moved the caller's record (pointers)")
    import_session(r, r.start(2))()
    r.stored.update({tag: c for c, tag in packet})


def check_setup(r):
    """quilon --check on node 1's setup: the shared tree warned about, the local work drive not."""
    home = os.path.join(r.tree_a, "c", "QUILON")
    env = dict(os.environ, QUILON_DRIVES="C=%s;D=%s" % (os.path.join(r.tree_a, "c"), os.path.join(r.local, "node1")))
    out = subprocess.run([r.quilon, "--check", "NODE1.CFG"], cwd=home, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=60).stdout.decode("latin-1")
    for want in ("WARN BBS directory C:\\PCB", "WARN home directory C:\\QUILON", "message bases (the first"):
        if want not in out or "Nodes on several hosts" not in out:
            qlnterm.fail("quilon --check does not warn about the shared file system (%r):\n%s" % (want, out))
    if "WARN work directory" in out:
        qlnterm.fail("quilon --check warns about the local work directory:\n%s" % out)
    print("".join("check: " + line + "\n" for line in out.splitlines() if "Nodes on several hosts" in line), end="")


TRIALS = [("both nodes import one packet at once", trial_once, 200),
          ("a packet each while a third program appends", trial_apart, 100),
          ("node 2 downloads while node 1 imports", trial_download, 100),
          ("node 1 killed mid-import, re-uploaded through node 2", trial_kill, 100)]


def run():
    qlnterm.require("zip", "unzip")
    args = sys.argv[1:]
    if len(args) < 7:
        qlnterm.fail(__doc__)
    rounds, label = int(args[5]), args[6]
    random.seed(os.getpid())
    figures = {name: [0, 0, 0, 0.0] for name, _, _ in TRIALS}  # rounds, lost, duplicated, seconds
    failures = []
    for number in range(rounds):
        r = Round(args, number)
        if number == 0:
            try:
                check_setup(r)
            except qlnterm.Failure as e:  # the trials still run
                failures.append(str(e))
        for name, trial, size in TRIALS:
            start = time.time()
            try:
                trial(r, size)
            except qlnterm.Failure as e:  # the figures of every trial still come
                failures.append("%s, %s: %s" % (r.name, name, e))
                for t in qlnterm._terms:
                    print(t.report())
            for t in list(qlnterm._terms):
                t.close()
            qlnterm._terms.clear()
            lost, duplicated, problems = r.check(r.stored)
            f = figures[name]
            f[0] += 1
            f[1] += lost
            f[2] += duplicated
            f[3] += time.time() - start
            failures += ["%s, %s: %s" % (r.name, name, p) for p in problems]
    for name, _, _ in TRIALS:
        f = figures[name]
        print("faults: %s, %s: %d trials, %d messages lost, %d duplicated, %.1f s a trial" %
              (label, name, f[0], f[1], f[2], f[3] / max(1, f[0])))
    sys.stdout.flush()
    if failures:
        qlnterm.fail("%d problems:\n  " % len(failures) + "\n  ".join(failures[:40]))


if __name__ == "__main__":
    qlnterm.main(run)
