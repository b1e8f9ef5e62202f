#!/usr/bin/python3
"""lrzsz_caller.py - a remote caller downloads and uploads with each protocol
of the natural lrzsz protocol file (Z: sz -b / rz -b, Y: sb / rb,
X: sx -k / rx, all of kind 0, as the generator writes it).

usage: lrzsz_caller.py QUILON HOMEDIR DRIVES CALLERDIR PACKETNAME LETTERS

For each protocol letter of LETTERS (Z, Y, X; y is Y with the receiver's
acknowledgement of the batch's end lost, as zssh loses it: the door must
end its sb and ask the re-send question within seconds, the packet counted
as delivered) in turn the caller sets the read pointers low (C, 8, L), takes
a packet with that protocol (chosen with C at the transfer prompt) and tests
that it unzips, then uploads a reply packet with the same protocol and sees
it imported. After the ZMODEM download the caller answers Y to "Re-send
file": the door must take the caller's answer, not the bytes rz sends after
the transfer, and show the protocol screen again (the caller then aborts).
Ends with G. Prints the transcript; exit status as qlnterm.main.
"""
import os
import signal
import subprocess
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402
from caller_steps import reply_file  # noqa: E402

# Letter, the caller's receive and send commands. lrzsz's rz misses the
# closing "OO" at times over a pseudo-terminal and then waits 10 seconds for
# each of its repeated closing headers; sb and sx may wait on after the door's
# rb or rx has the whole file and ended. So each program is ended once the
# door's side is over (the re-send question, the upload's "Now verifying"):
# what counts is the packet that arrived and the import. rz is ended with
# SIGTERM, so that its cancel reaches the door at the re-send question.
PROTOCOLS = [
    ("Z", ["rz", "-b", "-y"], ["sz", "-b"]),
    ("Y", ["rb", "-y", "-t", "20"], ["sb"]),
    ("y", ["rb", "-y", "-t", "20"], ["sb"]),
    ("X", ["rx", "-t", "20", "PACKET.QWK"], ["sx", "-k"]),
]


def pointers_low(t):
    """C, 8, L: every read pointer back to the conference's low number."""
    t.send("C\r")
    t.expect("Hi-Msg Read Pointers")
    t.send("8")
    t.expect("(ENTER= Abort? ")
    t.send("L\r")
    t.expect("Press (Enter) ")
    t.send("\r")
    t.expect("Hi-Msg Read Pointers")
    t.send("\r")
    t.expect("Command? ")


def download(t, letter, receive, cwd, packet):
    """D with the protocol chosen at the transfer prompt; the caller's program receives."""
    t.send("D\r")
    t.expect("Do you want to download this packet? ")
    t.send("Y\r")
    t.expect("Start transfer? ")
    t.send("C\r")
    t.expect("(%s) " % letter.upper())
    t.expect("? ")
    t.send(letter.upper() + "\r")
    t.expect("Start transfer? ")
    t.send("\r")
    argv = [packet + ".QWK" if a == "PACKET.QWK" else a for a in receive]
    if letter == "y":
        # rb ends by itself once it has sent the acknowledgement that is lost.
        status = t.transfer(argv, cwd, lose_batch_end=True)
    else:
        status = t.transfer(argv, cwd, until="Re-send file",
                            end_with=signal.SIGTERM if letter == "Z" else signal.SIGKILL)
    if status != 0:
        qlnterm.fail("%s ended with %d" % (" ".join(argv), status))
    received = os.path.join(cwd, packet + ".QWK")
    if subprocess.call(["unzip", "-tqq", received], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        qlnterm.fail("the packet received with %s does not unzip" % argv[0])
    # In time (lrzsz's sb would wait a minute and more for a lost acknowledgement).
    t.expect("Re-send file (N, y)? ")


def upload(t, send, cwd, packet, text):
    """U: the caller's program sends a reply packet, which the door imports."""
    rep = packet + ".REP"
    with zipfile.ZipFile(os.path.join(cwd, rep), "w") as z:
        z.writestr(packet + ".MSG", reply_file(packet, text))
    t.send("U\r")
    t.expect("' now...")
    # The transfer hands the program what the door sent since the last one,
    # for the receiver's start that may have come with the prompt; an XMODEM
    # or YMODEM sender would take the menu's letters C for it, so it gets only
    # what came after the prompt.
    t.raw_mark = t.raw.rfind(b"' now...") + len(b"' now...")
    t.transfer(send + [rep], cwd, until="Now verifying and processing")
    t.expect("A total of 1 messages have been imported.")
    t.expect("Press (Enter) ")
    t.send("\r")
    t.expect("Command? ")


def run():
    qlnterm.require("sz", "rz", "sb", "rb", "sx", "rx", "zip", "unzip")
    quilon, home, drives, caller, packet, letters = sys.argv[1:7]
    t = qlnterm.door(quilon, home, drives, remote=True, log=os.path.join(caller, "door.out"))
    t.expect("Press (Enter) ")
    t.send("\r")
    t.expect("Command? ")
    for letter, receive, send in [p for p in PROTOCOLS if p[0] in letters]:
        cwd = os.path.join(caller, letter)
        os.makedirs(cwd, exist_ok=True)
        pointers_low(t)
        download(t, letter, receive, cwd, packet)
        # A person answers after a moment: rz's cancel, sent when it was
        # ended, is discarded by the door meanwhile.
        if letter == "Z":
            t.send("Y\r", pause=1.5)
            t.expect("Transfer Protocol : ")
            t.expect("Start transfer? ")
            t.send("A\r")
        else:
            t.send("N\r")
        t.expect("Command? ")
        upload(t, send, cwd, packet, "Reply sent with protocol " + letter)
    t.send("G\r")
    status = t.wait_exit(30)
    print(t.seen().decode("latin-1"))
    if status != 0:
        qlnterm.fail("the door ended with status %d" % status)


qlnterm.main(run)
