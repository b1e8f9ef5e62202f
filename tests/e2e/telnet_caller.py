#!/usr/bin/python3
"""telnet_caller.py - a caller reaches the door through a real telnet daemon
and a real telnet client, and transfers with lrzsz through them.

usage: telnet_caller.py QUILON HOMEDIR DRIVES CALLERDIR PACKETNAME [ztelnet]

The script listens on a free port of 127.0.0.1 (loopback only) and, like
inetd, hands the one connection it accepts to Debian's telnetd as its
standard streams; telnetd runs the node script (written into CALLERDIR, the
recipe of docs/CALLERS.md) on a pseudo-terminal of its own, and the node
script starts the door with QUILON_COM1=stdio. The caller is the telnet
client in 8-bit mode without an escape character on a pseudo-terminal of
this script, with rz and sz running on that terminal as a terminal program
runs them. The caller takes a packet (its bytes 0xFF and all), sends a reply
packet, sees it imported and logs off; the client must then end by itself.
With "ztelnet" the client is zssh's ztelnet and the caller starts rz and sz
from its own prompt (Ctrl-@), as its users do: the re-send question must
reach his screen after his rz, and his upload must be verified without the
door's rz repeating its closing header (ztelnet loses sz's closing "OO").
Exit status as qlnterm.main (77 when telnet, telnetd or ztelnet is missing).
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import qlnterm  # noqa: E402
from caller_steps import logon_and_download, reply_file  # noqa: E402

NODE_SCRIPT = """#!/bin/sh
# Node 1 of the BBS: the door on the caller's telnet line.
cd '{home}' || exit 1
export QUILON_DRIVES='{drives}' QUILON_COM1=stdio QUILON_CONSOLE=none QUILON_WATCH_DIR='{watch}'
exec '{quilon}' QUILON.CFG 2>>'{log}'
"""


def start_daemon(telnetd, node):
    """Accepts one connection on 127.0.0.1 and runs telnetd on it; (port, accept function)."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(20)

    def accept():
        conn, _ = listener.accept()
        listener.close()
        daemon = subprocess.Popen([telnetd, "-h", "-E", node], stdin=conn.fileno(), stdout=conn.fileno(),
                                  stderr=subprocess.DEVNULL, close_fds=True)
        conn.close()
        return daemon
    return listener.getsockname()[1], accept


def zssh_transfer(t, shown, command, done):
    """ztelnet's own transfer: Ctrl-@ once the door has shown what it shows, the
    command at zssh's prompt, and zssh's line once the program is done; 0."""
    t.pump(0.3)
    t.send("\x00")
    t.expect("zssh > ")
    t.send(command + "\r")
    t.expect(done, 60)
    return 0


def run():
    qlnterm.require("telnet", "rz", "sz", "zip", "unzip")
    telnetd = shutil.which("telnetd") or ("/usr/sbin/telnetd" if os.access("/usr/sbin/telnetd", os.X_OK) else None)
    if not telnetd:
        raise qlnterm.Missing("not installed: telnetd")
    quilon, home, drives, caller, packet = sys.argv[1:6]
    ztelnet = sys.argv[6:7] == ["ztelnet"]
    if ztelnet:
        qlnterm.require("ztelnet")
    node = os.path.join(caller, "node1.sh")
    with open(node, "w") as f:
        f.write(NODE_SCRIPT.format(home=home, drives=drives, quilon=quilon, watch=qlnterm.watch_dir(),
                                   log=os.path.join(caller, "door.err")))
    os.chmod(node, 0o755)
    port, accept = start_daemon(telnetd, node)
    env = dict(os.environ, TERM="ansi")
    client = ["ztelnet"] if ztelnet else ["telnet", "-8", "-E"]
    t = qlnterm.Term.console(client + ["127.0.0.1", str(port)], caller, env)
    daemon = accept()
    try:
        logon_and_download(t)
        if ztelnet:
            # The question must come after the caller's rz has ended (the
            # match of its last line is where expect looks on from).
            status = zssh_transfer(t, "B00", "rz -b -y", "Transfer complete")
        else:
            status = t.transfer(["rz", "-b", "-y"], caller, until="Re-send file")
        qwk = os.path.join(caller, packet + ".QWK")
        if status != 0 or subprocess.call(["unzip", "-tqq", qwk]) != 0:
            qlnterm.fail("the packet did not arrive whole (rz ended with %d)" % status)
        t.expect("Re-send file (N, y)? ")
        t.send("N\r")
        t.expect("Command? ")
        rep = packet + ".REP"
        with zipfile.ZipFile(os.path.join(caller, rep), "w") as z:
            z.writestr(packet + ".MSG", reply_file(packet, "Reply sent through telnet"))
        t.send("U\r")
        t.expect("' now...")
        if ztelnet:
            zssh_transfer(t, "' now...", "sz " + rep, "Transfer complete")
            after = len(t.raw)
            t.expect("Now verifying", 60)
            if b"**\x18B08" in t.raw[after:]:
                qlnterm.fail("the door's rz waited for the closing ztelnet lost")
        else:
            status = t.transfer(["sz", "-b", rep], caller)
            if status != 0:
                qlnterm.fail("sz ended with %d" % status)
        t.expect("A total of 1 messages have been imported.")
        t.expect("Press (Enter) ")
        t.send("\r", pause=0.5)
        t.expect("Command? ")
        t.send("G\r")
        # The door hangs up: telnetd closes the connection and the client ends.
        t.wait_exit(30)
    finally:
        end = time.time() + 10
        while daemon.poll() is None and time.time() < end:
            time.sleep(0.1)
        if daemon.poll() is None:
            daemon.kill()
            daemon.wait()
    print(t.seen().decode("latin-1"))


qlnterm.main(run)
