#!/usr/bin/python3
"""telnet_caller.py - a caller reaches the door through a real telnet daemon
and a real telnet client, and transfers with lrzsz through them.

usage: telnet_caller.py QUILON HOMEDIR DRIVES CALLERDIR PACKETNAME

The script listens on a free port of 127.0.0.1 (loopback only) and, like
inetd, hands the one connection it accepts to Debian's telnetd as its
standard streams; telnetd runs the node script (written into CALLERDIR, the
recipe of docs/CALLERS.md) on a pseudo-terminal of its own, and the node
script starts the door with QUILON_COM1=stdio. The caller is the telnet
client in 8-bit mode without an escape character on a pseudo-terminal of
this script, with rz and sz running on that terminal as a terminal program
runs them. The caller takes a packet (its bytes 0xFF and all), sends a reply
packet, sees it imported and logs off; the client must then end by itself.
Exit status as qlnterm.main (77 when telnet or telnetd is missing).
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


def run():
    qlnterm.require("telnet", "rz", "sz", "zip", "unzip")
    telnetd = shutil.which("telnetd") or ("/usr/sbin/telnetd" if os.access("/usr/sbin/telnetd", os.X_OK) else None)
    if not telnetd:
        raise qlnterm.Missing("not installed: telnetd")
    quilon, home, drives, caller, packet = sys.argv[1:6]
    node = os.path.join(caller, "node1.sh")
    with open(node, "w") as f:
        f.write(NODE_SCRIPT.format(home=home, drives=drives, quilon=quilon, watch=qlnterm.watch_dir(),
                                   log=os.path.join(caller, "door.err")))
    os.chmod(node, 0o755)
    port, accept = start_daemon(telnetd, node)
    env = dict(os.environ, TERM="ansi")
    t = qlnterm.Term.console(["telnet", "-8", "-E", "127.0.0.1", str(port)], caller, env)
    daemon = accept()
    try:
        logon_and_download(t)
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
