"""caller_steps.py - what the e2e callers of the door's transfers share: the
log-on, the steps from the greeting to a started download, the reply message file they
send back, and the reply packet an offline reader writes."""
import os
import zipfile


def logon(t):
    """Enter at each "Press (Enter)" of the log-on, once the door asks, until
    the menu's prompt (not taken). An Enter typed before its prompt could
    reach the menu instead, whose next drawing drops the command typed
    after it."""
    while t.first_of(["Press (Enter)", "Command? "], 40) != "Command? ":
        t.expect("Press (Enter)")
        t.send("\r")


def logon_and_download(t):
    """Enter at the greeting, D, Y to the packet, Enter at the transfer prompt."""
    t.expect("Press (Enter) ")
    t.send("\r")
    t.expect("Command? ")
    t.send("D\r")
    t.expect("Do you want to download this packet? ")
    t.send("Y\r")
    t.expect("Start transfer? ")
    t.send("\r")


def reply_file(packet_name, text):
    """The reply message file: block 1 names the BBS, then one message to ALL in conference 1."""
    body = text.encode("latin-1") + b"\xe3"
    body = body.ljust((len(body) + 127) // 128 * 128, b" ")
    h = bytearray(b" " * 128)

    def put(off, width, value):
        h[off:off + width] = value.encode("latin-1")[:width].ljust(width, b" ")
    put(1, 7, "1")
    put(8, 8, "12-22-26")
    put(16, 5, "14:30")
    put(21, 25, "ALL")
    put(46, 25, "CALLER")
    put(71, 25, "Sent with " + text[-6:])
    put(116, 6, str(len(body) // 128 + 1))
    h[122] = 0xE1
    h[123:125] = (1).to_bytes(2, "little")
    return packet_name.encode().ljust(128, b" ") + bytes(h) + body


def made_reply_packet(t, home):
    """After MultiMail's "!": the reply packet it writes, once it is a whole zip
    (its overwrite question answered); its path."""
    up = os.path.join(home, "mmail", "up")
    answered = []

    def packet():
        if "overwrite" in t.screen() and not answered:
            t.send("\r", pause=0)
            answered.append(True)
        reps = [f for f in os.listdir(up) if f.lower().endswith(".rep")] if os.path.isdir(up) else []
        return os.path.join(up, reps[0]) if reps and zipfile.is_zipfile(os.path.join(up, reps[0])) else None
    t.wait_for(packet, "the reader's reply packet")
    return packet()
