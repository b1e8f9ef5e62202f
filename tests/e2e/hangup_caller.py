#!/usr/bin/python3
"""hangup_caller.py - a caller whose connection goes away, the door started as
a telnet or SSH daemon starts it: session leader, the caller's pseudo-terminal
its controlling terminal and its standard input and output (QUILON_COM1=stdio),
so that closing the terminal's other end sends the door SIGHUP.

usage: hangup_caller.py QUILON HOMEDIR DRIVES CALLERDIR MODE
(the door's messages on standard error go to the line as well)
  MODE "after":  the caller takes a packet with rz, then hangs up at the
                 re-send question (the read pointers must be saved);
  MODE "during": the caller starts the download and hangs up while the
                 door's sz waits for a receiver (sz must be ended);
  MODE "full":   under a file-size limit the packet cannot be written; the
                 caller is told so and hangs up;
  MODE "limit":  under a hard file-size limit of 50 MB the caller's reply
                 packet is received and imported, then he hangs up;
  MODE "late:S": the caller's terminal program loses the closing "OO" of his
                 sz (the door's rz waits for it), and he hangs up S seconds
                 after his sz ended;
  MODE "lost":   as "late:S", but the caller waits for the import: the
                 door's rz must not repeat its ZFIN (10 seconds apart) for
                 the "OO" before the door verifies the packet;
  MODE "skip":   the caller's rz already holds DEMOBBS.QWK and skips the
                 packet; the door must say that it did not reach him and
                 that his pointers were kept; he then logs off (G);
  MODE "missed": the caller's rz misses the door's closing "OO" and takes
                 the next prompt for it; the door must end it and show the
                 prompt again, which the caller answers (N, then G);
  MODE "restore": the caller takes a packet, then R, and cancels the
                 pointer file's transfer: the door must offer the values of
                 the packet's own quilon.ptr, which he takes (Y), then G;
  MODE "kind1":  the protocol K of two-way kind (the door's rz, then its sz):
                 the caller's sz sends a reply packet, his rz already holds
                 DEMOBBS.QWK and skips it; the reply must be imported and
                 the door must say that the packet did not reach him; then
                 R whose transfer he cancels must offer the packet's own
                 quilon.ptr, which he takes (Y), then G;
  MODE "flood":  the caller sends a reply packet with sz and then noise
                 without a pause for four seconds (the door's extract runs
                 and the door takes the line back meanwhile), then hangs up.
Prints "status N" and "seconds S" (from the hang-up to the door's end);
exit status as qlnterm.main.
"""
import os
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402
from caller_steps import logon_and_download, reply_file  # noqa: E402


# Python ignores SIGXFSZ and a child would inherit that: the door starts with
# the default action, as from a shell, and (mode "full") a file-size limit of 0.
EXEC = """import os, resource, signal, sys
signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
if sys.argv[1] == "full":
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))
if sys.argv[1] == "limit":
    resource.setrlimit(resource.RLIMIT_FSIZE, (50 << 20, 50 << 20))
os.execv(sys.argv[2], sys.argv[2:])
"""


def start(quilon, home, drives, mode):
    """The door with a new pseudo-terminal as its controlling terminal and its standard streams."""
    env = dict(os.environ, QUILON_DRIVES=drives, QUILON_COM1="stdio", QUILON_CONSOLE="none", TERM="dumb")
    return qlnterm.Term.console([sys.executable, "-c", EXEC, mode, quilon, "QUILON.CFG"], home, env)


def upload(t, caller, lose_end=False):
    """Enter at the greeting, U, and a reply packet sent with sz."""
    t.expect("Press (Enter) ")
    t.send("\r")
    t.expect("Command? ")
    with zipfile.ZipFile(os.path.join(caller, "DEMOBBS.REP"), "w") as z:
        z.writestr("DEMOBBS.MSG", reply_file("DEMOBBS", "Sent by the caller"))
    t.send("U\r")
    t.expect("' now...")
    if t.transfer(["sz", "-b", "DEMOBBS.REP"], caller, lose_end=lose_end) != 0:
        qlnterm.fail("sz did not send the packet")


def restore_and_log_off(t):
    """R at the menu whose transfer the caller cancels: the packet's own
    quilon.ptr must be offered, and is taken (Y); then G."""
    t.expect("Command? ")
    t.send("R\r")
    t.expect("' now...")
    t.send(b"\x18" * 10 + b"\b" * 10, pause=0.5)  # the caller cancels the transfer
    t.expect("Restore all high message pointers to the values in 'QUILON.PTR' (Y/N)? ", 60)
    t.send("Y\r")
    t.expect("All high message read pointers are restored!")
    t.expect("Press (Enter) ")
    t.send("\r")
    t.expect("Command? ")
    t.send("G\r")
    print("status %d" % t.wait_exit(30))


def run():
    qlnterm.require("sz", "rz", "zip")
    quilon, home, drives, caller, mode = sys.argv[1:6]
    t = start(quilon, home, drives, mode)
    if mode == "full":
        # Under a file-size limit of 0 the packet cannot be
        # written: the write fails, SIGXFSZ kills nothing, the caller is told.
        t.expect("Press (Enter) ")
        t.send("\r")
        t.expect("Command? ")
        t.send("D\r")
        t.expect("The packet could not be written to the work directory.")
    elif mode == "skip":
        logon_and_download(t)
        with open(os.path.join(caller, "DEMOBBS.QWK"), "w") as f:
            f.write("yesterday's packet")
        t.transfer(["rz", "-b"], caller)  # ends with 0 having skipped it, as sz does
        t.expect("The packet did not reach you (your program skipped it); your message pointers were kept.")
        t.expect("Re-send file (N, y)? ")
        t.send("N\r")
        t.expect("Command? ")
        t.send("G\r")
        status = t.wait_exit(30)
        print("status %d" % status)
        return
    elif mode == "kind1":
        t.expect("Press (Enter) ")
        t.send("\r")
        t.expect("Command? ")
        with zipfile.ZipFile(os.path.join(caller, "DEMOBBS.REP"), "w") as z:
            z.writestr("DEMOBBS.MSG", reply_file("DEMOBBS", "Sent with kind 1"))
        with open(os.path.join(caller, "DEMOBBS.QWK"), "w") as f:
            f.write("yesterday's packet")
        t.send("D\r")
        t.expect("Do you want to download this packet? ")
        t.send("Y\r")
        t.expect("Start transfer? ")
        t.send("C\r")
        t.expect("Protocol (Enter) =")
        t.expect("? ")
        t.send("K\r")
        t.expect("Start transfer? ")
        t.send("\r")
        t.transfer(["sz", "-b", "DEMOBBS.REP"], caller)
        t.transfer(["rz", "-b"], caller, until="Now verifying")  # skips it
        t.expect("The packet did not reach you (your program skipped it); your message pointers were kept.")
        t.expect("A total of 1 messages have been imported.")
        t.expect("Press (Enter) ")
        t.send("\r")
        restore_and_log_off(t)
        return
    elif mode == "restore":
        logon_and_download(t)
        if t.transfer(["rz", "-b", "-y"], caller, until="Re-send file") != 0:
            qlnterm.fail("the packet did not arrive")
        t.expect("Re-send file (N, y)? ")
        t.send("N\r")
        restore_and_log_off(t)
        return
    elif mode == "missed":
        logon_and_download(t)
        if t.transfer(["rz", "-b", "-y"], caller, lose_close=True) != 0:
            qlnterm.fail("rz did not end well")
        t.mark = len(t.seen())  # the prompt the caller's rz took does not count
        t.expect("Re-send file (N, y)? ", 15)
        t.send("N\r")
        t.expect("Command? ")
        t.send("G\r")
        print("status %d" % t.wait_exit(30))
        return
    elif mode == "lost":
        upload(t, caller, lose_end=True)
        after = len(t.raw)
        t.expect("Now verifying", 60)
        if b"**\x18B08" in t.raw[after:]:
            qlnterm.fail("the door's receiver waited for the closing it was never sent")
        t.expect("A total of 1 messages have been imported.")
    elif mode.startswith("late:"):
        upload(t, caller, lose_end=True)
        t.pump(float(mode[5:]))
    elif mode in ("flood", "limit"):
        upload(t, caller)
        if mode == "flood":
            t.flood(b"~" * 512, 4)
        else:
            t.expect("A total of 1 messages have been imported.")
    else:
        logon_and_download(t)
    if mode == "after":
        status = t.transfer(["rz", "-b", "-y"], caller, until="Re-send file")
        if status != 0 or not os.path.exists(os.path.join(caller, "DEMOBBS.QWK")):
            qlnterm.fail("rz ended with %d" % status)
        t.expect("Re-send file (N, y)? ")
    elif mode == "during":
        t.expect("B00")  # sz's first header: it waits for a receiver
    start_time = time.time()
    status = t.hangup(20)
    print("status %d" % status)
    print("seconds %.1f" % (time.time() - start_time))
    if status != 0:
        qlnterm.fail("the door ended with status %d" % status)


qlnterm.main(run)
