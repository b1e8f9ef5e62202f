#!/usr/bin/python3
"""download_caller.py - a remote caller on a pseudo-terminal downloads a packet.

usage: download_caller.py QUILON HOME DRIVES DOWNLOADDIR

Starts the door in HOME for a caller on COM1 and plays the caller: Enter at
the greeting, D at the menu, Y to the packet question, Enter at the protocol
prompt, then receives the packet with rz into DOWNLOADDIR (through a socket,
as a terminal program does), answers N to the re-send question and G at the
menu. Prints the conference table the caller saw and the door's exit status;
the door's own output goes to DOWNLOADDIR/door.out. Exit status as
qlnterm.main: a packet that is not made ("Packet File Size  :-1 Bytes") fails.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402


def run():
    qlnterm.require("rz", "zip")
    quilon, home, drives, download = sys.argv[1:5]
    t = qlnterm.door(quilon, home, drives, remote=True, log=os.path.join(download, "door.out"))
    t.expect("Press (Enter) ")
    t.send("\r")
    t.expect("Command? ")
    t.send("D\r")
    t.expect("Do you want to download this packet? ")
    t.pump(0.2)
    table = t.screen()
    t.send("Y\r")
    t.expect("Start transfer? ")
    if b"Packet File Size  :-1 Bytes" in t.seen():
        qlnterm.fail("the door made no packet")
    t.send("\r")
    rz = t.transfer(["rz", "-b", "-y"], download, until="Re-send file")
    if rz != 0:
        qlnterm.fail("rz ended with %d" % rz)
    t.expect("Re-send file (N, y)? ")
    t.send("N\r")
    t.expect("Command? ")
    t.send("G\r")
    status = t.wait_exit(30)
    print(table)
    print("door exit status %d" % status)
    if status != 0:
        qlnterm.fail("the door ended with status %d" % status)


qlnterm.main(run)
