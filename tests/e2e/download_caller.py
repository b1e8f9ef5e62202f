#!/usr/bin/python3
# download_caller.py - a remote caller on a pseudo-terminal downloads a packet.
#
#   download_caller.py QUILON HOME DRIVES DOWNLOADDIR
#
# Starts the door in HOME with QUILON_COM1 on one end of a pty pair and plays
# the caller on the other: Enter at the greeting, D at the menu, Y to the
# packet question, Enter at the protocol prompt, then receives the packet with
# rz into DOWNLOADDIR, answers N to the re-send question and G at the menu.
# Prints what the caller saw; exit status 1 with a message when a step fails.
import os, select, subprocess, sys, termios, time, tty

import pyte

quilon, home, drives, download = sys.argv[1:5]
master, slave = os.openpty()
tty.setraw(master)
env = dict(os.environ, QUILON_DRIVES=drives, QUILON_COM1=os.ttyname(slave))
log = open(os.path.join(download, "door.out"), "wb")
door = subprocess.Popen([quilon, "QUILON.CFG"], cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=log,
                        stderr=log)
screen = pyte.Screen(80, 25)
stream = pyte.ByteStream(screen)
seen = b""


def fail(why):
    sys.stdout.write("caller: %s\n--- screen ---\n%s\n--- raw tail ---\n%r\n" %
                     (why, "\n".join(l.rstrip() for l in screen.display), seen[-600:]))
    door.kill()
    sys.exit(1)


def expect(text, timeout=30.0, optional=False):
    """Reads the line until text has arrived (after what was expected before)."""
    global seen
    end = time.time() + timeout
    while text.encode("latin1") not in seen:
        if time.time() > end:
            if optional:
                return False
            fail("no %r" % text)
        r, _, _ = select.select([master], [], [], 0.1)
        if r:
            try:
                data = os.read(master, 65536)
            except OSError:
                fail("line closed while waiting for %r" % text)
            stream.feed(data)
            seen += data
    seen = seen[seen.index(text.encode("latin1")) + len(text):]
    return True


def send(text):
    time.sleep(0.1)
    os.write(master, text.encode("latin1"))


expect("Press (Enter) ")
send("\r")
expect("Command? ")
send("D\r")
expect("Do you want to download this packet? ")
table = "\n".join(l.rstrip() for l in screen.display)
send("Y\r")
expect("Start transfer? ")
if "Packet File Size  :-1 Bytes" in "\n".join(screen.display):
    door.kill()
    print("no packet: the door's external programs are not available in this build")
    sys.exit(3)
send("\r")
rz = subprocess.run(["rz", "-b", "-y"], cwd=download, stdin=master, stdout=master, stderr=subprocess.PIPE,
                    timeout=40)
if rz.returncode != 0:
    fail("rz ended with %d: %s" % (rz.returncode, rz.stderr.decode("latin1", "replace")))
# rz may read the start of the re-send question before it ends; the door asks it anyway.
expect("Re-send file (N, y)? ", timeout=5, optional=True)
send("N\r")
expect("Command? ")
send("G\r")
try:
    door.wait(timeout=30)
except subprocess.TimeoutExpired:
    fail("the door did not end after G")
print(table)
print("door exit status %d" % door.returncode)
sys.exit(0 if door.returncode == 0 else 1)
