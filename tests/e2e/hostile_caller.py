#!/usr/bin/python3
"""hostile_caller.py - a remote caller of the real quilon who tries to reach
outside the door's work directory with what the caller sends.

usage: hostile_caller.py QUILON HOMEDIR DRIVES CALLERDIR WORKDIR ACTION...

Before the call the script writes the caller's files into CALLERDIR:
  links/DEMOBBS.REP   a reply packet (a message file for another BBS) with
                      symbolic links: quilon.ptr -> ../../PCB/users,
                      evil.dat -> ../../../outside/X, DOOR.ID ->
                      ../../../outside/Y (both dangling) and dirlink -> ../../PCB
  pcbrep/DEMOBBS.REP  the same message file and pcbdir -> ../../PCB
  bomb/DEMOBBS.REP    a message file and BIG.DAT: 80 MB of zeros in 80 kB
  quilon.ptr          20 bytes of the caller's text
  evil.dat            the caller's text
  pcbdir/users        the caller's text, sent as "pcbdir/users"
  messages.dat/x      the caller's text, sent as "messages.dat/x"
  batch/DEMOBBS.REP   a message file for another BBS, stored with mode 0666
  batch/UNZIP.BAT     a batch file of the caller's, to be sent beside it
  rzbat/DEMOBBS.REP   a message file and RZ.BAT, a batch file named after rz
  selfname/DEMOBBS.REP a message file and an empty member named DEMOBBS.REP,
                      which the extract writes over the packet
  dbomb/DEMOBBS.REP   a message file and d/F00 .. d/F79, 1 MB of zeros each
  dmany/DEMOBBS.REP   a message file and 4200 empty files d/N0000 ..
  sub/A, sub/B, sub/C 25 MB each (sparse), to be sent as "sub/..."
The caller's text is "CALLER-WAS-HERE" and padding; each batch file writes
it to C:\PCB\PLANTED.TXT.

Actions, in order (the door runs with QUILON_LANDLOCK=off when the
environment asks so):
  U:SZARGS:TEXT   U at the menu, sz SZARGS (blank-separated, run in
                  CALLERDIR), then TEXT (when given) and "Press (Enter)";
                  a TEXT of "!" and a text: that text must not come
  R:SZARGS        R at the menu, sz SZARGS; the restore question is
                  answered N; the work directory then holds quilon.ptr alone
  K:SZARGS:TEXT   a download with the two-way protocol K (the door's rz,
                  then its sz): sz SZARGS, then rz into CALLERDIR/dl; TEXT
                  as for U
  P:LINES         WORKDIR/PROBE.TXT holds LINES ("|" between lines)
  D               a download with rz into CALLERDIR/dl: the packet must be
                  a zip holding MESSAGES.DAT and DOOR.ID; dl is emptied after
  H:SZARGS        U at the menu, sz SZARGS, and a hang-up once the door
                  says it is processing: the door must end with status 0
                  within ten seconds (nothing after it runs)
  G               log off; the door must end with status 0
After each action but G, WORKDIR must hold no symbolic link, no
directory other than KEEP (the sysop's own), and no file open to other users. Exit status as qlnterm.main.
"""
import os
import stat
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402
from caller_steps import logon  # noqa: E402

MARK = b"CALLER-WAS-HERE"


def add_link(z, name, target):
    """A symbolic-link member, as Info-ZIP stores one made on Unix."""
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(info, target)


def foreign_message_file():
    """A reply message file whose first block names another BBS: it imports nothing."""
    return b"OTHERBBS".ljust(128, b" ")


def write_caller_files(caller):
    def put(rel, data):
        path = os.path.join(caller, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, "wb").write(data)
        return path
    for sub in ("links", "pcbrep", "bomb"):
        os.makedirs(os.path.join(caller, sub), exist_ok=True)
    with zipfile.ZipFile(os.path.join(caller, "links", "DEMOBBS.REP"), "w") as z:
        z.writestr("DEMOBBS.MSG", foreign_message_file())
        add_link(z, "quilon.ptr", "../../PCB/users")
        add_link(z, "evil.dat", "../../../outside/X")
        add_link(z, "DOOR.ID", "../../../outside/Y")
        add_link(z, "dirlink", "../../PCB")
    with zipfile.ZipFile(os.path.join(caller, "pcbrep", "DEMOBBS.REP"), "w") as z:
        z.writestr("DEMOBBS.MSG", foreign_message_file())
        add_link(z, "pcbdir", "../../PCB")
    with zipfile.ZipFile(os.path.join(caller, "bomb", "DEMOBBS.REP"), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("DEMOBBS.MSG", foreign_message_file())
        big = zipfile.ZipInfo("BIG.DAT")
        big.compress_type = zipfile.ZIP_DEFLATED
        with z.open(big, "w", force_zip64=True) as f:
            zeros = bytes(1 << 20)
            for _ in range(80):
                f.write(zeros)
    planted = b"ECHO " + MARK + b" > C:\\PCB\\PLANTED.TXT\r\n"
    with zipfile.ZipFile(put(os.path.join("batch", "DEMOBBS.REP"), b""), "w") as z:
        info = zipfile.ZipInfo("DEMOBBS.MSG")
        info.create_system = 3
        info.external_attr = (stat.S_IFREG | 0o666) << 16
        z.writestr(info, foreign_message_file())
    put(os.path.join("batch", "UNZIP.BAT"), planted)
    with zipfile.ZipFile(put(os.path.join("rzbat", "DEMOBBS.REP"), b""), "w") as z:
        z.writestr("DEMOBBS.MSG", foreign_message_file())
        z.writestr("RZ.BAT", planted)
    with zipfile.ZipFile(put(os.path.join("selfname", "DEMOBBS.REP"), b""), "w") as z:
        z.writestr("DEMOBBS.MSG", foreign_message_file())
        z.writestr("DEMOBBS.REP", b"")
    with zipfile.ZipFile(put(os.path.join("dbomb", "DEMOBBS.REP"), b""), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("DEMOBBS.MSG", foreign_message_file())
        for i in range(80):
            z.writestr("d/F%02d" % i, bytes(1 << 20))
    with zipfile.ZipFile(put(os.path.join("dmany", "DEMOBBS.REP"), b""), "w") as z:
        z.writestr("DEMOBBS.MSG", foreign_message_file())
        for i in range(4200):
            z.writestr("d/N%04d" % i, b"")
    for name in ("A", "B", "C"):
        with open(put(os.path.join("sub", name), b""), "wb") as f:
            f.truncate(25 << 20)
    put("quilon.ptr", MARK + b"12345")
    put("evil.dat", MARK + b" evil\r\n")
    put(os.path.join("pcbdir", "users"), MARK + b" users\r\n")
    put(os.path.join("messages.dat", "x"), MARK + b" x\r\n")


def check_work(work):
    for name in os.listdir(work):
        st = os.lstat(os.path.join(work, name))
        if stat.S_ISLNK(st.st_mode):
            qlnterm.fail("the work directory holds a link: %s" % name)
        if stat.S_ISDIR(st.st_mode) and name != "KEEP":
            qlnterm.fail("the work directory holds a directory: %s" % name)
        if stat.S_ISREG(st.st_mode) and st.st_mode & 0o077:
            qlnterm.fail("the work directory's %s is open to others: %o" % (name, st.st_mode & 0o777))


def finish_upload(c, text, start):
    """The upload's end: TEXT (or, as "!TEXT", not TEXT) and "Press (Enter)"."""
    if text.startswith("!"):
        c.expect("Press (Enter)", 60)
        if text[1:].encode("latin-1") in c.seen()[start:]:
            qlnterm.fail("the door said %r" % text[1:])
    else:
        if text:
            c.expect(text, 60)
        c.expect("Press (Enter)", 60)
    c.send("\r")


def back_at_menu(c, again):
    """Waits for the menu's prompt. With again, Enter is pressed again while the
    door shows nothing after it but its question: after a transfer the door
    cut off (past the bound) the caller's sz goes on sending for a moment, and
    the door drops that with the keys typed meanwhile. An Enter the door took
    is not repeated: the second would reach the menu, whose next drawing
    drops the command typed after it."""
    for _ in range(5 if again else 0):
        heard = len(c.seen())
        if c.expect_maybe("Command", 2):
            return
        since = c.seen()[heard:]
        if since.strip() and b"Press (Enter)" not in since:
            break  # on its way to the menu
        c.send("\r")
    c.expect("Command")


def download(c, caller, protocol=None, sz_args=None):
    """D at the menu, the packet accepted and (with another protocol) changed;
    sz SZARGS first when given (a two-way transfer), then rz into CALLERDIR/dl,
    ended once the door shows what follows its side of the transfer."""
    dl = os.path.join(caller, "dl")
    os.makedirs(dl, exist_ok=True)
    c.send("D\r")
    c.expect("Do you want to download this packet? ")
    c.send("Y\r")
    c.expect("(ENTER)=Start transfer? ")
    if protocol:
        c.send("C\r")
        c.expect("Protocol (Enter) =")
        c.expect("? ")
        c.send(protocol + "\r")
        c.expect("(ENTER)=Start transfer? ")
    c.send("\r")
    if sz_args:
        c.transfer(["sz"] + sz_args.split(), caller)
    c.transfer(["rz", "-b", "-y"], dl, until="Now verifying" if sz_args else "Re-send file")
    got = [f for f in os.listdir(dl) if f.upper() == "DEMOBBS.QWK"]
    if not got:
        qlnterm.fail("no packet arrived")
    with zipfile.ZipFile(os.path.join(dl, got[0])) as z:
        names = {i.filename.upper(): i for i in z.infolist()}
        for want in ("MESSAGES.DAT", "DOOR.ID"):
            if want not in names or names[want].file_size == 0:
                qlnterm.fail("the packet lacks %s: %s" % (want, sorted(names)))
    for f in os.listdir(dl):
        os.remove(os.path.join(dl, f))


def run():
    quilon, home, drives, caller, work = sys.argv[1:6]
    actions = sys.argv[6:]
    qlnterm.require("sz", "rz", "unzip")
    write_caller_files(caller)
    env = {"QUILON_LANDLOCK": os.environ["QUILON_LANDLOCK"]} if "QUILON_LANDLOCK" in os.environ else {}
    c = qlnterm.door(quilon, home, drives, remote=True, log=os.path.join(home, "door-stdout.txt"), env=env)
    try:
        logon(c)
        c.expect("Command? ")
        for action in actions:
            kind, _, rest = action.partition(":")
            if kind == "G":
                c.send("G\r")
                status = c.wait_exit(30)
                if status != 0:
                    qlnterm.fail("door ended with status %d" % status)
                return
            if kind == "H":
                c.send("U\r")
                c.expect("now...")
                c.transfer(["sz"] + rest.split(), caller)
                c.expect("Now verifying and processing...")
                status = c.hangup(10)
                if status != 0:
                    qlnterm.fail("door ended with status %d" % status)
                return
            if kind == "U":
                sz_args, _, text = rest.partition(":")
                start = len(c.seen())
                c.send("U\r")
                c.expect("now...")
                c.transfer(["sz"] + sz_args.split(), caller, until="Now verifying")
                finish_upload(c, text, start)
            elif kind == "R":
                c.send("R\r")
                c.expect("now...")
                c.transfer(["sz"] + rest.split(), caller)
                c.expect("(Y/N)? ")
                c.send("N\r")
                c.expect("Press (Enter)", 60)
                c.send("\r")
                left = sorted(n.upper() for n in os.listdir(work) if n != "KEEP")
                if left != ["QUILON.PTR"]:
                    qlnterm.fail("after R the work directory holds %s" % left)
            elif kind == "D":
                download(c, caller)
                c.expect("Re-send file (N, y)? ")
                c.send("\r")
            elif kind == "P":
                want = rest.replace("|", "\n")
                try:
                    got = open(os.path.join(work, "PROBE.TXT")).read()
                except OSError as e:
                    got = str(e)
                if got != want:
                    qlnterm.fail("the probe found %r, not %r" % (got, want))
                continue
            elif kind == "K":
                sz_args, _, text = rest.partition(":")
                start = len(c.seen())
                download(c, caller, "K", sz_args)
                c.expect("Now verifying and processing...", 60)
                finish_upload(c, text, start)
            else:
                qlnterm.fail("unknown action %r" % action)
            check_work(work)
            back_at_menu(c, kind == "U" and "refused" in rest)
        qlnterm.fail("the actions did not end with G or H")
    finally:
        c.pump(0.3)
        print(c.seen().decode("latin-1")[-3000:])


qlnterm.main(run)
